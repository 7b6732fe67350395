// The registry file's reader: anything it accepts is written and read again to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/windows/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<TRegKey> root;
    try {
        root = TRegistryStore::ParseText(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const ERegistryException&) {
        return 0;
    }
    std::string text = TRegistryStore::FormatText(*root);
    std::unique_ptr<TRegKey> back = TRegistryStore::ParseText(text); // a finding if this raises
    if (TRegistryStore::FormatText(*back) != text) std::abort();
    return 0;
}
