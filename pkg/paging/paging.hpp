#pragma once
// Page and page-size reading of every list and the rows to skip before a
// page, in one place so that no list computes an offset of its own. Huge
// values never overflow: a page far past the end reads nothing and answers
// an empty page.
#include <cstdint>
#include <string_view>

namespace paging {

// How a list reads a number from its query text.
struct IntText {
  bool allow_plus = true;  // "+5" reads as 5
  bool saturate = false;   // text beyond the 64-bit range reads as the nearest bound, not 0
};

// A decimal integer; 0 for text that is not one.
int64_t ParseInt(std::string_view s, IntText rules = {});

// What a list does with a page size above its bound.
enum class Oversize {
  kDefault,  // the default page size
  kClamp,    // the bound
};

struct Rules {
  int64_t default_per_page = 20;
  int64_t max_per_page = 100;
  Oversize oversize = Oversize::kDefault;
};

// Rows to skip before the page: (page - 1) x per_page, saturating at the
// 64-bit maximum instead of overflowing; 0 for a page below 2.
int64_t Offset(int64_t page, int64_t per_page);

struct Page {
  int64_t page = 1;
  int64_t per_page = 20;
  int64_t Offset() const { return paging::Offset(page, per_page); }
};

// A page below 1 becomes 1; a page size below 1 becomes the default, one
// above the bound the default or the bound as the list chooses.
Page Normalize(int64_t page, int64_t per_page, const Rules& rules);

// The page and page size read from their query texts, normalised.
Page Read(std::string_view page, std::string_view per_page, const Rules& rules, IntText text = {});

}  // namespace paging
