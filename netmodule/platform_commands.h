#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A program of the operating system and its arguments. The program is looked
// up on the program search path; no shell ever sees the arguments.
struct PlatformCommand
{
    QString program;
    QStringList arguments;
};

enum class ArpLister { Arp, IpNeigh };

// One echo request to `address`, waiting at most a second for the reply.
PlatformCommand ping_command(const QString &address);

// The listing of the system's ARP table, one entry per line with the IP
// address and the MAC address.
PlatformCommand arp_listing_command(ArpLister lister);

// Which lister this system has: "arp" where it is on the search path, else
// (Linux without net-tools) the neighbour table of "ip".
ArpLister available_arp_lister();

// Runs the command and waits up to `timeout_ms` for it to end. On success the
// standard output is in `output`; false when it could not start or did not
// end in time (it is then killed).
bool run_platform_command(const PlatformCommand &command, int timeout_ms, QByteArray *output);
