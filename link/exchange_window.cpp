/*
 * Drops stale input, writes a command to the socket and, for a query, waits for its reply.
 */
#include "app/kestrane.h"

#include <QAbstractSocket>

#include "link/exchange.h"

void Kestrane::start_exchange(const QByteArray &command)
{
    drain(socket);
    socket->write(command);
    socket->flush();
}

QByteArray Kestrane::send_query(const QByteArray &command)
{
    start_exchange(command);
    return read_answer(socket, ans_wait_ms, command);
}
