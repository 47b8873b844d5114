// The 64 symbols of the encoded form, in value order. One order serves the
// encoder and the decoder; it is a deployment setting (SymbolOrder) because
// it must match the order in which the installation's settings files hold
// their credentials and which the filter component expects.
#ifndef HOSTCFG_CODEC_SYMBOL_ORDER_H_
#define HOSTCFG_CODEC_SYMBOL_ORDER_H_

#include <string>

namespace codec {

/// The order of the standard printable encoding, used when the installation
/// sets none.
constexpr char kDefaultSymbolOrder[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/// True when `order` is a permutation of A-Z, a-z, 0-9, "+" and "/".
bool IsValidSymbolOrder(const std::string& order, std::string* error);

/// Makes `order` the order of the run. False (order unchanged) when invalid.
bool SetSymbolOrder(const std::string& order, std::string* error);

/// The symbol for a value 0..63.
char SymbolFor(unsigned value);

/// The value of a symbol; "=" and every byte that is not a symbol give 0.
unsigned ValueOf(unsigned char symbol);

}  // namespace codec

#endif  // HOSTCFG_CODEC_SYMBOL_ORDER_H_
