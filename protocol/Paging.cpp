/*
 * Turns a page's 1-based first item, page size and total into range captions and back, and decides
 * which arrows show; nextFirst reads the last item back from the caption rather than recomputing
 * it.
 */
#include "Paging.h"

#include <algorithm>

namespace protocol::paging {

int lastItem(int first, int pageSize, int total)
{
    return std::min(first + pageSize - 1, total);
}

QString rangeCaption(int first, int pageSize, int total)
{
    return QString::number(first) + QLatin1Char('-') + QString::number(lastItem(first, pageSize, total));
}

QString initialCaption(int pageSize)
{
    return QStringLiteral("1-") + QString::number(pageSize);
}

int lastFromCaption(const QString &caption)
{
    const int dash = caption.indexOf(QLatin1Char('-'));
    bool ok = false;
    // With no dash, indexOf gives -1 and the whole text is read, so "45" gives 45.
    const int last = caption.mid(dash + 1).trimmed().toInt(&ok);
    return ok ? last : 0;
}

bool canGoNext(int first, int pageSize, int total)
{
    return first + pageSize - 1 < total;
}

int nextFirst(const QString &caption)
{
    return lastFromCaption(caption) + 1;
}

int previousFirst(int first, int pageSize)
{
    // Clamped at 1: first 11 with page size 30 gives 1.
    return std::max(1, first - pageSize);
}

bool previousVisible(int first)
{
    return first > 1;
}

bool nextVisible(int first, int pageSize, int total)
{
    return canGoNext(first, pageSize, total);
}

} // namespace protocol::paging
