// The support library in one include: every shared declaration of db/support/ (constants and
// records, errors, languages, files and the open-file registry, text, number and date helpers)
// for callers that want all of it. Each header says from which threads its parts may be called.
#pragma once

#include "db/support/abstract_file.h"
#include "db/support/compression.h"
#include "db/support/date_functions.h"
#include "db/support/errors.h"
#include "db/support/file_handler.h"
#include "db/support/file_list.h"
#include "db/support/key_encodings.h"
#include "db/support/language_char_maps_list.h"
#include "db/support/language_settings.h"
#include "db/support/language_string_list.h"
#include "db/support/languages.h"
#include "db/support/memory_file.h"
#include "db/support/numeric_functions.h"
#include "db/support/os_layer.h"
#include "db/support/physical_file.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/qorvexcn.h"
#include "db/support/records_bitmap.h"
#include "db/support/scrambler.h"
#include "db/support/string_functions.h"
#include "db/support/value_texts.h"
#include "db/support/word_lists.h"
