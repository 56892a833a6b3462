#include <cstring>
#include <iostream>

#include <tango.h>

#include <QCoreApplication>

#include "tango/database_recovery.h"
#include "tango/fd_limit.h"
#include "tango/interface_listing.h"
#include "tango/orvex_supply_class.h"

void Tango::DServer::class_factory()
{
    add_class(OrvexSupplyClass::init("OrvexSupply"));
}

int main(int argc, char *argv[])
{
    // The manual page is made from the class's own tables: --interface lists
    // them and exits, before anything of Tango starts.
    if (argc == 2 && std::strcmp(argv[1], "--interface") == 0) {
        print_supply_interface(std::cout);
        std::cout.flush();
        return std::cout ? 0 : 1;
    }

    // The links' threads are Qt threads; the application object takes no
    // argument of the server's own.
    int qt_argc = 1;
    char *qt_argv[] = {argv[0], nullptr};
    QCoreApplication app(qt_argc, qt_argv);
    // Before the first socket: hundreds of devices need more descriptors than
    // the usual soft limit allows.
    const DescriptorLimit &limit = process_descriptor_limit();

    Tango::Util *tango = nullptr;
    try {
        auto starting = recover_database_file(argc, argv);
        tango = Tango::Util::init(argc, argv);
        tango->server_init(false);
        starting.reset();
        const DeviceSlots &places = process_device_slots();
        std::cout << "OrvexSupply: "
                  << descriptor_limit_text(limit, places.taken() + places.refused()).toLocal8Bit().constData()
                  << std::endl;
        std::cout << "Ready to accept request" << std::endl;
        tango->server_run();
    } catch (std::bad_alloc &) {
        std::cerr << "OrvexSupply: out of memory" << std::endl;
        return 1;
    } catch (CORBA::Exception &e) {
        Tango::Except::print_exception(e);
        return 1;
    }
    tango->server_cleanup();
    return 0;
}
