#include "app/kestrane.h"

#include <QHostAddress>

#include "netmodule/arp_listing.h"
#include "netmodule/module_constants.h"
#include "netmodule/platform_commands.h"

namespace {
// The MAC address listed for `address`, or empty. The system resolves the
// address only when something was sent to it, hence the ping first.
QString look_up_mac(const QString &address)
{
    // The address ends up on a command line: anything but an IP address
    // (an option such as "-f", a host name) stays off it.
    if (QHostAddress(address).isNull())
        return {};
    QByteArray output;
    if (!run_platform_command(ping_command(address), MAC_COMMAND_WAIT_MS, &output) || !ping_answered(output))
        return {};
    if (!run_platform_command(arp_listing_command(available_arp_lister()), MAC_COMMAND_WAIT_MS, &output))
        return {};
    return mac_from_listing(output, address);
}
} // namespace

void Kestrane::getMacAddress()
{
    const QString mac = look_up_mac(ui.ip_lineEdit->text().trimmed());
    ui.MACaddres_label->setText(mac.isEmpty() ? tr("unknown") : mac);
}
