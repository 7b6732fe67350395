// The quoted items of comma text, as the settings and the scale files write them.
#pragma once

#include <cstddef>
#include <string>

// The quoted item whose opening quote is at text[i]: "" inside is one quote. i moves past the
// closing quote, or to the end when there is none.
std::string ReadQuotedItem(const std::string& text, size_t& i);

// text in quotes, each quote in it doubled.
std::string QuotedItem(const std::string& text);
