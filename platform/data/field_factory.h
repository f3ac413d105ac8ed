// The default-field factory: the field class of each field type and the field made from a
// definition when a dataset opens without persistent fields. One thread at a time.
#pragma once

#include <string>

#include "platform/data/field_type.h"

class TComponent;
class TDataSet;
class TField;
class TFieldDef;

// Whether a field class exists for the type.
bool HasFieldClass(TFieldType type);
// A field of the definition's type, owned by `owner`, named, sized and numbered after the
// definition, required as it says, and joined to `dataSet` when one is given. Internally
// calculated definitions give fkInternalCalc fields. Raises "Field '%s' is of an unknown type"
// for a type without a field class.
TField* CreateFieldForDef(const TFieldDef& def, TComponent& owner, TDataSet* dataSet, bool defaultField);
// A field of the type owned by `owner` with nothing else set; the same error for a type
// without a field class.
TField* CreateFieldOfType(TFieldType type, TComponent& owner, const std::string& name);
