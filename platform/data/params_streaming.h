// A parameter collection as tagged values, for components that store their parameters with
// their other properties: a collection of one list per parameter (name, data type, parameter
// type, Bound, the value's Variant type and the value). One thread, with the collection.
#pragma once

class TParams;
class TReader;
class TWriter;

namespace kestrova {

// Raises EWriteError for a value no parameter of a query holds (an array other than bytes).
void WriteParamsData(TWriter& writer, const TParams& params);
// Replaces the collection's parameters with the ones read; on any failure (EReadError for a
// malformed or truncated collection) the collection keeps what it held.
void ReadParamsData(TReader& reader, TParams& params);

}  // namespace kestrova
