#pragma once

#include <QByteArray>
#include <QString>

// The MAC address that an ARP listing gives for `address`: the first line
// (lines end at LF) that holds the address's bytes anywhere and, in its text
// up to the first NUL byte, six two-digit hexadecimal groups separated by ':'
// or '-'. Upper case; empty when no line qualifies. The line test is a plain
// substring test, so "192.168.0.1" also takes a line of "192.168.0.10".
QString mac_from_listing(const QByteArray &listing, const QString &address);

// Whether the output of one ping tells that the host answered: every ping
// prints a "ttl" (or "TTL") field for each reply it gets.
bool ping_answered(const QByteArray &output);
