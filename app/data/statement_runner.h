// How the data module runs one SQL statement on one of its queries: the query's text becomes the
// statement alone, a SELECT is opened and read, anything else executed, and the query is closed
// again on every path. Internal to the data module; user-interface thread.
#pragma once

#include <string>

class TQORVEXQuery;

namespace kestrova {

// Replaces the query's text with the statement and opens it. The caller reads the rows and closes
// the query (a TQueryCloser does it on every path).
void OpenStatement(TQORVEXQuery& query, const std::string& sql);
// Replaces the query's text with the statement, executes it and closes the query.
void ExecStatement(TQORVEXQuery& query, const std::string& sql);

// Closes a query when the scope ends, also when it ends by an exception; a failing close is
// reported rather than raised.
class TQueryCloser {
 public:
  explicit TQueryCloser(TQORVEXQuery& query) : FQuery(query) {}
  ~TQueryCloser();
  TQueryCloser(const TQueryCloser&) = delete;
  TQueryCloser& operator=(const TQueryCloser&) = delete;

 private:
  TQORVEXQuery& FQuery;
};

}  // namespace kestrova
