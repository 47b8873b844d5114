/*
 * Keeps one active table that maps values to symbols and symbols back to values, so encoder and
 * decoder share the same order. A new order is checked first and then replaces both directions
 * together; a refused one leaves the table as it was.
 */
#include "codec/symbol_order.h"

#include <array>
#include <cstring>

namespace codec {
namespace {

constexpr size_t kSymbolCount = 64;

struct SymbolTable {
  std::array<char, kSymbolCount> symbols{};
  std::array<unsigned char, 256> values{};  // 0 for "=" and for non-symbols
};

// Reads 64 characters without a length check, so `order` must already be valid or the default.
SymbolTable BuildTable(const std::string& order) {
  SymbolTable table;
  for (size_t i = 0; i < kSymbolCount; ++i) {
    table.symbols[i] = order[i];
    table.values[static_cast<unsigned char>(order[i])] = static_cast<unsigned char>(i);
  }
  return table;
}

SymbolTable& ActiveTable() {
  static SymbolTable table = BuildTable(codec::kDefaultSymbolOrder);
  return table;
}

}  // namespace

bool IsValidSymbolOrder(const std::string& order, std::string* error) {
  if (order.size() != kSymbolCount) {
    if (error) *error = "SymbolOrder must hold 64 symbols, found " + std::to_string(order.size());
    return false;
  }
  std::array<bool, 256> seen{};
  for (char c : order) {
    unsigned char u = static_cast<unsigned char>(c);
    // strchr also finds the terminating zero of the default order, so a zero byte needs its own
    // test.
    if (std::strchr(codec::kDefaultSymbolOrder, c) == nullptr || c == '\0') {
      if (error)
        *error = std::string("SymbolOrder holds a byte that is not a symbol: ") +
                 (u >= 0x20 && u < 0x7F ? std::string(1, c) : "\\x" + std::to_string(u));
      return false;
    }
    if (seen[u]) {
      if (error) *error = std::string("SymbolOrder holds the symbol ") + c + " twice";
      return false;
    }
    seen[u] = true;
  }
  return true;
}

bool SetSymbolOrder(const std::string& order, std::string* error) {
  if (!IsValidSymbolOrder(order, error)) return false;
  ActiveTable() = BuildTable(order);
  return true;
}

// The mask keeps the index within the 64 entries: 64 wraps to 0.
char SymbolFor(unsigned value) { return ActiveTable().symbols[value & 0x3F]; }

unsigned ValueOf(unsigned char symbol) { return ActiveTable().values[symbol]; }

}  // namespace codec
