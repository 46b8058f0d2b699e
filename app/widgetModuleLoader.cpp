// SPDX-License-Identifier: MPL-2.0
#include "app/widgetModuleLoader.h"

#include "app/widgetModule.h"

#include <QDir>
#include <QFile>

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

std::string runningProgram()
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (std::size_t(n) < buffer.size())
            return std::string(buffer.data(), std::size_t(n));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::string widgetModulePath()
{
    const std::string program = runningProgram();
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos)
        return {};
    const QString path = QFile::decodeName(program.substr(0, slash + 1).c_str())
                         + QStringLiteral(RELAXOGRAM_WIDGET_MODULE);
    return QFile::encodeName(QDir::cleanPath(path)).toStdString();
}

const WidgetModule *loadWidgetModule(std::string &error)
{
    const std::string path = widgetModulePath();
    if (path.empty()) {
        error = std::string("the running program is not found in /proc/self/exe (")
                + std::strerror(errno) + ")";
        return nullptr;
    }
    // Its code stays in use until the end: it made the application, and
    // Qt's plugins are loaded on its behalf. It is opened lazily: RTLD_NOW
    // would bind every function that Qt Gui and Qt Widgets, loaded with it,
    // call, about 2 ms more at every start. (The hardened build links the
    // module itself with -z now, which binds its own few hundred calls into
    // Qt at once, in a small part of that; Qt's libraries stay lazy.)
    void *module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
        error = dlerror();
        return nullptr;
    }
    using Entry = const WidgetModule *();
    auto *entry = reinterpret_cast<Entry *>(dlsym(module, RELAXOGRAM_WIDGET_MODULE_ENTRY));
    if (!entry) {
        error = path + ": no " RELAXOGRAM_WIDGET_MODULE_ENTRY " in it";
        return nullptr;
    }
    return entry();
}
