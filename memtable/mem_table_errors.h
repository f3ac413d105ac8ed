// The exceptions of the memory tables: EMemTableError for misuse and its descendants, each
// raised with a fixed English message. Plain exception classes; any thread.
#pragma once

#include "platform/base/exceptions.h"

class EMemTableError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

class EMemTableFatalError : public EMemTableError {
 public:
  using EMemTableError::EMemTableError;
};

// A value of a record that has no stored copy to read it from.
class EMemTableInvalidRecord : public EMemTableFatalError {
 public:
  using EMemTableFatalError::EMemTableFatalError;
};

class EMemTableIndexError : public EMemTableError {
 public:
  using EMemTableError::EMemTableError;
};

// A key that a unique index already holds.
class EMemTableDupKey : public EMemTableError {
 public:
  using EMemTableError::EMemTableError;
};

// Failures of filter evaluation.
class EMemTableFilterError : public EMemTableError {
 public:
  using EMemTableError::EMemTableError;
};

class EMemTableLocaleError : public EMemTableError {
 public:
  using EMemTableError::EMemTableError;
};

// A locale id that has no comparison rules.
class EMemTableInvalidLocale : public EMemTableLocaleError {
 public:
  using EMemTableLocaleError::EMemTableLocaleError;
};
