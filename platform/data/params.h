// TParams: the ordered parameters of an SQL text, owned by the collection, and ParseSQL, which
// turns the ":name" markers of a text into the SQL engine's positional "?" markers. Used by
// one thread at a time, with the query that owns the collection.
//
// The agreed form: every ":name" marker becomes a single "?", and the engine binds the n-th
// "?" of the text to the n-th parameter of the collection (the query builds its parameter
// block in collection order). So ParseSQL creates one parameter per marker, in text order, a
// repeated name included; a "?" already in the text is a positional marker as well and gets
// an unnamed parameter, so that the parameters after it still meet their own markers.
// Markers are not looked for inside what the engine reads as one token or as a comment:
// '...' and "..." literals (a doubled quote stays inside), [bracketed names] and /* */
// comments; nor in "--" comments up to the end of the line. "::" is two colons, no marker.
// A name is a run of letters (A-Z, a-z, bytes 128-254), digits and "_", or a double-quoted
// text (:"my param", doubled quotes inside). A text without markers comes back unchanged.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/field_type.h"
#include "platform/data/param.h"

class TComponent;

class TParams {
 public:
  // The owner's name leads the collection's error messages ("Query1: ...").
  explicit TParams(TComponent* owner = nullptr) : FOwner(owner) {}
  TParams(const TParams&) = delete;
  TParams& operator=(const TParams&) = delete;
  ~TParams();

  TComponent* Owner() const { return FOwner; }

  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises EListError for an index outside 0 .. Count - 1.
  TParam& Items(int index) const;
  TParam& operator[](int index) const { return Items(index); }
  // The position of the parameter, or -1 when the collection does not hold it.
  int IndexOf(const TParam* param) const;

  // Appends a new parameter without name, type or value.
  TParam& Add();
  TParam& CreateParam(TFieldType dataType, const std::string& name, TParamType paramType);
  // Removes and frees the parameter at the index (EListError outside the range).
  void Delete(int index);
  void Clear();

  // The first parameter of the name, ignoring case; nullptr when there is none.
  TParam* FindParam(std::string_view name) const;
  // As FindParam; a missing name raises EDatabaseError "Parameter '<name>' not found".
  TParam& ParamByName(std::string_view name) const;

  // Every parameter here that has the name of a parameter of the source (the first of that
  // name there) takes its data type, parameter type, value and Bound; names stay as they are.
  void AssignValues(const TParams& source);
  // Makes this collection a copy of the source, parameter by parameter.
  void Assign(const TParams& source);
  // Same count, and each parameter equal to the one at its position (TParam::IsEqual).
  bool IsEqual(const TParams& other) const;

  // The text with its markers made positional (see the top of this file). With doCreate, one
  // parameter per marker is appended in text order (type ftUnknown, ptInput). Unterminated
  // literals and comments are copied as they stand, for the engine to report.
  std::string ParseSQL(std::string_view sql, bool doCreate);

 private:
  TComponent* FOwner;
  std::vector<std::unique_ptr<TParam>> FItems;
};
