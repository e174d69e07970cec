#pragma once

// Messages between traders and the broker, their templates, and the firms' deposits.
struct Communications
{
    quint64 revision = 0;
};
