/*
 * Keeps the single process-wide TradingState and resets it in place for tests.
 */
#include "TradingState.h"

TradingState &TradingState::instance()
{
    static TradingState state;
    return state;
}

void TradingState::resetForTests()
{
    instance() = TradingState();
}
