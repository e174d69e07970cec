#pragma once

// Deals of the sessions.
struct Deals
{
    quint64 revision = 0;
};
