#pragma once

#include "StartupComponents.h"

#include <memory>

// The real discovery, update check and notice board as the start-up chain sees them.
namespace services {

class TPathLoader;
class TUpdateComp;
class TMessageBoard;

class PathLoaderAdapter : public startup::PathLoader
{
public:
    PathLoaderAdapter();
    ~PathLoaderAdapter() override;
    bool Execute() override;
    TPathLoader &component() { return *m_component; }

private:
    std::unique_ptr<TPathLoader> m_component;
};

class UpdaterAdapter : public startup::Updater
{
public:
    UpdaterAdapter();
    ~UpdaterAdapter() override;
    int PrepareFiles(const QString &appPath) override;
    QString GetIniPath(const QString &appPath) override;
    // A download link that cannot be obtained is shown and stops start-up (2).
    int Execute() override;
    TUpdateComp &component() { return *m_component; }

private:
    std::unique_ptr<TUpdateComp> m_component;
};

class NoticeBoardAdapter : public startup::NoticeBoard
{
public:
    NoticeBoardAdapter();
    ~NoticeBoardAdapter() override;
    bool Execute() override;
    TMessageBoard &component() { return *m_component; }

private:
    std::unique_ptr<TMessageBoard> m_component;
};

} // namespace services
