#pragma once

#include <QString>

// Paging of list operations: CUR_ holds the 1-based first item, COUNT_ the page size.
namespace protocol::paging {

inline constexpr int DefaultPageSize = 30;
inline constexpr int PageSizes[] = {30, 40, 50, 60};

// Last item shown: first + page size - 1, or the total when that is smaller.
int lastItem(int first, int pageSize, int total);
// "1-30", "31-60", "61-75".
QString rangeCaption(int first, int pageSize, int total);
// After a page-size or sort change: "1-" and the page size.
QString initialCaption(int pageSize);
// The last item number of a range caption ("31-60" gives 60); 0 when unreadable.
int lastFromCaption(const QString &caption);

bool canGoNext(int first, int pageSize, int total);
// The next page starts after the last item of the range caption.
int nextFirst(const QString &rangeCaption);
int previousFirst(int first, int pageSize);
// "<<" is hidden on the first page, ">>" once the last item is reached.
bool previousVisible(int first);
bool nextVisible(int first, int pageSize, int total);

} // namespace protocol::paging
