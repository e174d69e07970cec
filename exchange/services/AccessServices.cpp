// Login, path discovery, update and notice services of the local exchange.
#include "ExchangeServer.h"

void registerAccessServices(ExchangeServer &) {}
