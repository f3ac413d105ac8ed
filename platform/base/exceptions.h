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

// A conversion between unrelated types that cannot be made.
class EInvalidCast : public Exception {
 public:
  explicit EInvalidCast(std::string message = "Invalid type cast") : Exception(std::move(message)) {}
};

// A value or an index outside the range its target allows.
class ERangeError : public Exception {
 public:
  explicit ERangeError(std::string message = "Range check error") : Exception(std::move(message)) {}
};

// Misuse of the component tree: an invalid or duplicate component name.
class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

// Failures of Variant operations (platform/data/variant.h); the descendants tell the kind.
class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

// A Variant that cannot be converted to the type asked for, such as Null to a number or a
// text that is not a number: "Could not convert variant of type (Null) into type (Double)".
class EVariantTypeCastError : public EVariantError {
 public:
  using EVariantError::EVariantError;
};

// A Variant value too large for the type it is converted to.
class EVariantOverflowError : public EVariantError {
 public:
  explicit EVariantOverflowError(std::string message = "Variant overflow")
      : EVariantError(std::move(message)) {}
};

// A Variant array index or dimension outside the array's bounds.
class EVariantBadIndexError : public EVariantError {
 public:
  explicit EVariantBadIndexError(std::string message = "Variant array index out of bounds")
      : EVariantError(std::move(message)) {}
};

// A Variant array operation applied to a value that is not an array, or arguments that do not
// fit the array (the wrong number of indexes, an element type that arrays cannot hold).
class EVariantInvalidArgError : public EVariantError {
 public:
  explicit EVariantInvalidArgError(std::string message = "Invalid variant argument")
      : EVariantError(std::move(message)) {}
};

// An operation that the operands' types do not support, such as comparing arrays.
class EVariantInvalidOpError : public EVariantError {
 public:
  explicit EVariantInvalidOpError(std::string message = "Invalid variant operation")
      : EVariantError(std::move(message)) {}
};

// Bounds that make no array: a high bound more than one below its low bound, or too many
// elements.
class EVariantArrayCreateError : public EVariantError {
 public:
  explicit EVariantArrayCreateError(std::string message = "Error creating variant array")
      : EVariantError(std::move(message)) {}
};

class TComponent;

// Raises EDatabaseError with the message; with a component that has a name, the text starts
// with that name and ": ". Defined in platform/component.cpp beside the component tree, so
// that this file stays free of it; only the forward declaration is needed here.
[[noreturn]] void DatabaseError(const std::string& message, TComponent* component = nullptr);
