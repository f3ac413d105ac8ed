#include "app/data/remote_data_module.h"

Tdmr::Tdmr(TComponent* owner, const kestrova::TProgramSettings&) : TComponent(owner) {}
