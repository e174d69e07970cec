#include "FileChooser.h"

#include <QFileDialog>
#include <deque>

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

} // namespace

QString FileChooser::saveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                                  const QString &filter)
{
    ++state().asked;
    if (!state().answers.empty()) {
        const QString answer = state().answers.front();
        state().answers.pop_front();
        return answer;
    }
    return QFileDialog::getSaveFileName(parent, caption, suggested, filter);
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
    state() = TestState();
}

} // namespace ui
