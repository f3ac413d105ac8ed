// THandedRating: a condition tree just rated on a cursor, handed to the filter made from that
// very tree next, whose construction would rate it again to the same result, and whose index
// walk of a small range the rating counted takes the records the count found. For the thread
// that rated it, while the guard lives; the filter optimiser takes it (filter_optimizer.cpp).
#pragma once

#include <cstdint>

#include "db/engine/data_cursor.h"
#include "db/support/expr/exp_token.h"

namespace kestrova {

class THandedRating {
 public:
  // The tree holds the levels and estimates the rating with these arguments left in its nodes.
  THandedRating(const TDataCursor& cursor, const TExpToken& tree, bool calculateCosts, bool costBased);
  THandedRating(const THandedRating&) = delete;
  THandedRating& operator=(const THandedRating&) = delete;
  ~THandedRating();
};

// Whether the rating of this tree on this cursor with these arguments was handed over; asked once
// per top-level rating, which takes the hand-over whatever the answer.
bool TakeHandedRating(const TDataCursor& cursor, const TExpToken& tree, bool calculateCosts, bool costBased);

// How many hand-overs this thread has begun so far.
uint64_t HandOversBegun();
// Whether a hand-over to this cursor is in force and is the first one begun after `begun`
// hand-overs: what a rating found then is what the filter built under this hand-over would find.
bool HandedRightAfter(const TDataCursor& cursor, uint64_t begun);

}  // namespace kestrova
