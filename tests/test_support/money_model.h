// An exact model of the money rule and of rounding an amount to a DECIMAL's scale, in 128-bit
// integers, and the floats that meet the rule most, for the randomized tests of the conversions to
// DECIMAL. Test code only.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

namespace kestrova::test_support {

using Int128 = __int128;

// The float's exact value, its 53-bit mantissa times a power of two, times 10,000, rounded to a
// whole number, halves away from zero. For floats of magnitude below 2^64.
inline Int128 ExactAmount(double value) {
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);
  const Int128 product = static_cast<Int128>(std::ldexp(fraction, 53)) * 10000;
  const int shift = exponent - 53;
  Int128 magnitude = 0;
  if (shift >= 0) {
    magnitude = product << shift;
  } else if (shift > -100) {
    // A product of at most 2^67 shifted further than that is below a half: 0.
    const Int128 unit = Int128{1} << -shift;
    magnitude = (product + unit / 2) / unit;
  }
  return value < 0 ? -magnitude : magnitude;
}

// An amount in ten-thousandths rounded to the decimals (0 to 4), halves away from zero, still in
// ten-thousandths; nothing when it lies outside the 64-bit range before or after the rounding.
inline std::optional<int64_t> AmountAtScale(Int128 amount, int decimals) {
  const auto fits = [](Int128 value) { return value >= INT64_MIN && value <= INT64_MAX; };
  if (!fits(amount)) return std::nullopt;
  Int128 unit = 1;
  for (int i = decimals; i < 4; ++i) unit *= 10;
  const Int128 magnitude = amount < 0 ? -amount : amount;
  const Int128 rounded = (magnitude + unit / 2) / unit * unit;
  const Int128 result = amount < 0 ? -rounded : rounded;
  if (!fits(result)) return std::nullopt;
  return static_cast<int64_t>(result);
}

// The floats the money rule meets most: those nearest decimals of at most four places (typed
// amounts), of up to five and six places, floats whose product lies on a half (odd multiples of
// 1/32), floats beside the halves between two amounts, and any bit pattern; of every magnitude up
// to past Currency's range.
inline double RandomFloat(std::mt19937_64& random, int kind) {
  const auto scaledBelow = [&](uint64_t bound) { return static_cast<int64_t>(random() % bound); };
  const uint64_t bound = uint64_t{1} << (random() % 64);
  const double sign = random() % 2 == 0 ? 1.0 : -1.0;
  switch (kind % 5) {
    case 0:
      return sign * static_cast<double>(std::strtold((std::to_string(scaledBelow(bound) / 10000) + "." +
                                                      std::to_string(10000 + scaledBelow(10000)).substr(1))
                                                         .c_str(),
                                                     nullptr));
    case 1: {
      const int places = 5 + static_cast<int>(random() % 2);
      const long double divisor = places == 5 ? 100000.0L : 1000000.0L;
      return sign * static_cast<double>(static_cast<long double>(scaledBelow(bound)) / divisor);
    }
    case 2:
      return sign * std::ldexp(static_cast<double>(scaledBelow(bound) | 1), -5);
    case 3: {
      const double half = static_cast<double>((static_cast<long double>(scaledBelow(bound)) + 0.5L) / 10000.0L);
      const int steps = static_cast<int>(random() % 5) - 2;
      double at = half;
      for (int i = 0; i < std::abs(steps); ++i) at = std::nextafter(at, steps < 0 ? -HUGE_VAL : HUGE_VAL);
      return sign * at;
    }
    default: {
      // Any mantissa with an exponent that keeps the float below 2^64.
      const double fraction = std::ldexp(static_cast<double>(random() >> 11), -53);
      return sign * std::ldexp(0.5 + fraction / 2, static_cast<int>(random() % 124) - 60);
    }
  }
}

// A float a few steps from a place where the rounding changes its mind: the largest and smallest
// amounts and the halves beyond them, 2^53 ten-thousandths (about 9e11, where a product in double
// precision began to lose digits), and the half between two amounts of 0 to 3 decimals.
inline double EdgeFloat(std::mt19937_64& random) {
  const long double edges[] = {922337203685477.5807L, 922337203685477.5L, 922337203685477.0L,
                               900719925474.0992L,    900000000000.5L,    0.5L};
  const double sign = random() % 2 == 0 ? 1.0 : -1.0;
  long double at = edges[random() % std::size(edges)];
  if (random() % 2 == 0) {
    // The half between two amounts of a smaller scale, somewhere below the largest amount.
    const int decimals = static_cast<int>(random() % 4);
    long double unit = 1.0L;
    for (int i = 0; i < decimals; ++i) unit /= 10.0L;
    const uint64_t bound = uint64_t{1} << (random() % 50);
    at = (static_cast<long double>(random() % bound) + 0.5L) * unit;
  }
  double value = static_cast<double>(at);
  const int steps = static_cast<int>(random() % 9) - 4;
  for (int i = 0; i < std::abs(steps); ++i) value = std::nextafter(value, steps < 0 ? -HUGE_VAL : HUGE_VAL);
  return sign * value;
}

}  // namespace kestrova::test_support
