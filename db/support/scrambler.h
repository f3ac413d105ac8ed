// The table scrambler: a keyless, reversible byte mixing that keeps table files from being read
// at a glance. It is not encryption and protects nothing against a determined reader. Also the
// process-wide seed settings it runs with. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The two starting bytes of the scrambler: the first starts the low byte of its 16-bit
// counter, the second the high byte.
struct TScramblerSeedPair {
  uint8_t FirstSeed = 0;
  uint8_t SecondSeed = 0;

  friend bool operator==(const TScramblerSeedPair&, const TScramblerSeedPair&) = default;
};

// The engine's two seed pairs: the table pair for records, field definitions, index pages, the
// index header, BLOB blocks and the BLOB header; the text pair for the characters of a table's
// password and description. Both are part of the table file format: a table written with one
// pair reads back only with the same pair, so change them only for a fresh set of tables. The
// built-in defaults are what every table is written with unless a caller sets others; the
// settings are process-wide and may be read and set from any thread.
class TScramblerSeeds {
 public:
  static TScramblerSeedPair DefaultTableSeeds();
  static TScramblerSeedPair DefaultTextSeeds();

  static TScramblerSeedPair GetTableSeeds();
  static void SetTableSeeds(TScramblerSeedPair seeds);
  static TScramblerSeedPair GetTextSeeds();
  static void SetTextSeeds(TScramblerSeedPair seeds);

  // Puts both pairs back to the built-in defaults.
  static void RestoreDefaults();
};

// Mixes `length` bytes of the buffer in place. The two functions are the same operation, so
// either undoes the other. A length whose low 16 bits are all zero (0, 65,536, 131,072, ...)
// leaves the buffer untouched: tables on disk were written that way and rely on it.
void EncryptBuffer(void* buffer, std::size_t length, uint8_t firstSeed, uint8_t secondSeed);
void DecryptBuffer(void* buffer, std::size_t length, uint8_t firstSeed, uint8_t secondSeed);

void EncryptBuffer(void* buffer, std::size_t length, TScramblerSeedPair seeds);
void DecryptBuffer(void* buffer, std::size_t length, TScramblerSeedPair seeds);
