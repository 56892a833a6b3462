#include <QByteArray>
#include <QList>
#include <QString>

#include "fuzz_support.h"
#include "netmodule/arp_listing.h"

namespace {

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Six two-digit hexadecimal groups separated by ':' or '-', starting at `at`.
bool mac_at(const QByteArray &text, int at)
{
    if (at + 17 > text.size())
        return false;
    for (int group = 0; group < 6; ++group) {
        const int g = at + 3 * group;
        if (!is_hex(text.at(g)) || !is_hex(text.at(g + 1)))
            return false;
        if (group < 5 && text.at(g + 2) != ':' && text.at(g + 2) != '-')
            return false;
    }
    return true;
}

// The first MAC-like text of the first line that holds the address and,
// before its first NUL, such a text; upper case.
QByteArray expected_mac(const QByteArray &listing, const QByteArray &address)
{
    for (const QByteArray &line : listing.split('\n')) {
        if (!line.contains(address))
            continue;
        const int nul = line.indexOf('\0');
        const QByteArray text = nul < 0 ? line : line.left(nul);
        for (int at = 0; at + 17 <= text.size(); ++at)
            if (mac_at(text, at))
                return text.mid(at, 17).toUpper();
    }
    return {};
}

bool is_upper_mac(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    return text.size() == 17 && mac_at(bytes, 0) && bytes == bytes.toUpper();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kf::Input input(data, size);
    const QString address = QString::fromUtf8(input.take(input.byte() % 48));
    const QByteArray listing = input.rest();

    const QString mac = mac_from_listing(listing, address);
    const QByteArray wanted = address.toUtf8();

    // Empty, or an upper-case MAC that a line holding the address shows
    // (in any case) before its first NUL byte.
    if (!mac.isEmpty()) {
        FUZZ_REQUIRE(is_upper_mac(mac));
        bool seen = false;
        for (const QByteArray &line : listing.split('\n')) {
            const int nul = line.indexOf('\0');
            const QByteArray text = nul < 0 ? line : line.left(nul);
            if (line.contains(wanted) && text.toUpper().contains(mac.toLatin1()))
                seen = true;
        }
        FUZZ_REQUIRE(seen);
    }
    // And exactly the one of the first qualifying line.
    FUZZ_REQUIRE(mac.toLatin1() == expected_mac(listing, wanted));
    return 0;
}
