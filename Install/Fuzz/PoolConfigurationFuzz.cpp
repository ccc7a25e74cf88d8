// IIS's configuration taken apart in search of the pool: whatever the bytes,
// an outcome without a crash or a read past them; Unknown always says why
// and a finding never does; a byte-order mark changes nothing.
#include "FuzzInput.h"
#include "PoolConfiguration.h"

#include <string>

namespace {

using ca::PoolPresence;

constexpr std::string_view Pool = "BrennowickAppPool";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Windows();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const ca::PoolLookup found = ca::FindApplicationPool(bytes, Pool);
    fuzz::Require((found.presence == PoolPresence::Unknown) == !found.why.empty(),
                  "Unknown, and only Unknown, says why");
    if (bytes.rfind("\xEF\xBB\xBF", 0) != 0) {
        const ca::PoolLookup marked = ca::FindApplicationPool("\xEF\xBB\xBF" + bytes, Pool);
        fuzz::Require(marked.presence == found.presence, "a byte-order mark changes nothing");
    }
    return 0;
}
