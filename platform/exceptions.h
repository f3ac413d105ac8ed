// The class library's exception family: every error that the platform raises, and the bases
// that the engine's and the dataset layers' exceptions derive from. Safe to use from any thread.
#pragma once

#include <exception>
#include <string>

// Base of every exception the system raises itself; carries a readable message.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message = {}) : FMessage(std::move(message)) {}

  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// Misuse of a dataset or a database error; the engine's exception derives from it.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// A value that cannot be converted (texts of dates, numbers, booleans).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Arithmetic failures of the value types (currency, date-time conversions of doubles).
class EMathError : public Exception {
 public:
  using Exception::Exception;
};

// A result too large for its type.
class EOverflow : public EMathError {
 public:
  using EMathError::EMathError;
};

// A division by zero.
class EZeroDivide : public EMathError {
 public:
  using EMathError::EMathError;
};

// An operation on a value that is not a number (NaN) or an infinity.
class EInvalidOp : public EMathError {
 public:
  using EMathError::EMathError;
};

// A silent exception: it unwinds the current operation, and the application shows nothing.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// Raises a silent EAbort.
[[noreturn]] void Abort();

// The lists' family: a bad index, count or capacity, or a refused duplicate.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// A string list's bad index, refused duplicate, or an operation that a sorted list does not allow.
class EStringListError : public EListError {
 public:
  using EListError::EListError;
};

// A bit set's index or size below zero (or above what it can hold).
class EBitsError : public Exception {
 public:
  using Exception::Exception;
};
