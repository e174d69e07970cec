/*
 * Sends the program's save and open file questions either to the Qt file dialogs or, when a test
 * has queued answers, to the next queued path, and counts every question asked either way. The
 * queue and the count live in one function-local static that all calls share until reset.
 */
#include "FileChooser.h"

#include <QFileDialog>
#include <deque>
#include <optional>

namespace ui {

namespace {

struct TestState
{
    std::deque<QString> answers;
    int asked = 0;
};

TestState &state()
{
    static TestState s;
    return s;
}

// The next queued answer, if a test queued one.
std::optional<QString> queuedAnswer()
{
    // Counted before the queue is checked, so asked() also includes questions answered by a real
    // dialog.
    ++state().asked;
    if (state().answers.empty())
        return std::nullopt;
    const QString answer = state().answers.front();
    state().answers.pop_front();
    return answer;
}

} // namespace

QString FileChooser::saveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                                  const QString &filter)
{
    if (const std::optional<QString> answer = queuedAnswer())
        return *answer;
    return QFileDialog::getSaveFileName(parent, caption, suggested, filter);
}

QString FileChooser::openFileName(QWidget *parent, const QString &caption, const QString &folder,
                                  const QString &filter)
{
    if (const std::optional<QString> answer = queuedAnswer())
        return *answer;
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

void FileChooser::setNextAnswer(const QString &path)
{
    state().answers.push_back(path);
}

int FileChooser::asked()
{
    return state().asked;
}

void FileChooser::reset()
{
    // Replaces the whole state, which clears both the queued answers and the count.
    state() = TestState();
}

} // namespace ui
