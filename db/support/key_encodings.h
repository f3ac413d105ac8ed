// The byte forms in which numeric values enter index keys: big-endian with the sign handled, so
// that an unsigned byte-by-byte comparison gives numeric order; complemented bytes give the
// descending order. These forms are stored in index files and never change. Any thread.
#pragma once

#include <cstdint>

// Each Flip...Bits function writes its value's key bytes to `destination`, which must hold the
// stated number of bytes.

// 2 bytes: big-endian, the most significant bit inverted.
void FlipSmallIntBits(int16_t value, void* destination);
// 2 bytes: big-endian. Also the form of booleans.
void FlipWordBits(uint16_t value, void* destination);
// 4 bytes: big-endian, the most significant bit inverted. Also the form of dates, times and
// record ids.
void FlipIntegerBits(int32_t value, void* destination);
// 8 bytes: big-endian, the most significant bit inverted.
void FlipLargeIntBits(int64_t value, void* destination);
// 8 bytes: the currency's raw value (the amount times 10,000) as FlipLargeIntBits writes it.
void FlipCurrencyBits(int64_t currency, void* destination);
// 8 bytes: a value >= 0 (-0.0 included, so both zeros give the same key) big-endian with the
// sign bit set; any other value, a NaN among them, big-endian with every bit inverted.
void FlipFloatBits(double value, void* destination);

// Replaces each of the first `length` bytes by its complement (255 minus the byte): the key of
// a descending field. Applying it twice restores the bytes.
void FlipBuffer(void* buffer, uint8_t length);

// The negated value. The most negative value has no positive counterpart and comes back
// unchanged, as two's complement arithmetic gives it.
int32_t FlipIntegerSign(int32_t value);
int64_t FlipCurrencySign(int64_t currency);
