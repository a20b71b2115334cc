/*
 * Defines the seven binding records with constant initialization, so that no dynamic initializer,
 * whatever its order, can find them unconstructed.
 */
#include "tarvo/corebindings.h"

namespace tarvo
{

constinit InterfaceBinding systemBinding{};
constinit InterfaceBinding threadServicesBinding{};
constinit InterfaceBinding stringInterfaceBinding{};
constinit InterfaceBinding cStringInterfaceBinding{};
constinit InterfaceBinding performanceMonitorBinding{};
constinit InterfaceBinding classInterfaceBinding{};
constinit InterfaceBinding extensionPointInterfaceBinding{};

} // namespace tarvo
