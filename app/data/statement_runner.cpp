// The data module's way of running one statement on a query.
#include "app/data/statement_runner.h"

#include <exception>

#include "db/components/qorvex_query.h"
#include "platform/data/application.h"
#include "platform/io/strings.h"

namespace kestrova {

namespace {

void SetStatement(TQORVEXQuery& query, const std::string& sql) {
  query.Close();
  query.SQL().Clear();
  // Add appends a line, so without the Clear before it the new statement would follow the previous
  // one.
  query.SQL().Add(sql);
}

}  // namespace

void OpenStatement(TQORVEXQuery& query, const std::string& sql) {
  SetStatement(query, sql);
  query.Open();
}

void ExecStatement(TQORVEXQuery& query, const std::string& sql) {
  SetStatement(query, sql);
  TQueryCloser closer(query);
  query.ExecSQL();
}

TQueryCloser::~TQueryCloser() {
  try {
    FQuery.Close();
  } catch (...) {
    // Destructors are noexcept by default: an exception leaving this one would end the program, so
    // it is reported here instead.
    ReportException(std::current_exception());
  }
}

}  // namespace kestrova
