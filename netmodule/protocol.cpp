#include "app/kestrane.h"

bool Kestrane::procedure_running() const
{
    return tcp_udp_step != 0 || new_ip_step != 0;
}
bool Kestrane::close_link_for_procedure()
{
    return false;
}
void Kestrane::config_exchange(const QByteArray &bytes, int settle_ms, QElapsedTimer &stopwatch)
{
    Q_UNUSED(bytes)
    Q_UNUSED(settle_ms)
    Q_UNUSED(stopwatch)
}
void Kestrane::on_apply_tcp_udp_button_clicked() {}
void Kestrane::set_tcp_udp() {}
