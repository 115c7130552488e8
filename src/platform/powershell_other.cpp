// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/powershell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace brisvane {
namespace {

// Windows PowerShell is looked up by its name on the search path; most systems other than Windows have
// none, and then starting it fails.
constexpr const char* PROGRAMA = "powershell";

std::vector<char*> argv_de(std::vector<std::string>& textos)
{
    std::vector<char*> argv;
    for (auto& t : textos)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    return argv;
}

// Spawns the program; `entorno` null means this process's environment. Descriptors above the standard
// three are closed in the child, and with `separado` the standard three read and write the null device
// and the child gets a session of its own. The child starts in `carpeta`.
bool lanzar_proceso(std::vector<std::string> argumentos, char* const* entorno, bool separado,
                    const std::filesystem::path& carpeta, pid_t* pid)
{
    argumentos.insert(argumentos.begin(), PROGRAMA);
    std::vector<char*> argv = argv_de(argumentos);

    posix_spawn_file_actions_t acciones;
    posix_spawnattr_t atributos;
    if (posix_spawn_file_actions_init(&acciones) != 0)
        return false;
    if (posix_spawnattr_init(&atributos) != 0) {
        posix_spawn_file_actions_destroy(&acciones);
        return false;
    }
    if (separado) {
        posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSID);
    }
    posix_spawn_file_actions_addclosefrom_np(&acciones, 3);
    if (!carpeta.empty())
        posix_spawn_file_actions_addchdir_np(&acciones, carpeta.c_str());
    const int rc =
        posix_spawnp(pid, PROGRAMA, &acciones, &atributos, argv.data(), entorno ? entorno : environ);
    posix_spawnattr_destroy(&atributos);
    posix_spawn_file_actions_destroy(&acciones);
    return rc == 0;
}

} // namespace

bool powershell_esperar(const std::vector<std::string>& argumentos, const std::string& variable,
                        const std::filesystem::path& valor, const std::filesystem::path& carpeta)
{
    try {
        const std::string prefijo = variable + "=";
        std::vector<std::string> textos;
        for (char** e = environ; e && *e; ++e) {
            if (std::strncmp(*e, prefijo.c_str(), prefijo.size()) != 0)
                textos.emplace_back(*e);
        }
        textos.push_back(prefijo + valor.string());
        std::vector<char*> entorno = argv_de(textos);

        pid_t pid = 0;
        if (!lanzar_proceso(argumentos, entorno.data(), false, carpeta, &pid))
            return false;
        int estado = 0;
        while (waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool powershell_separado(const std::vector<std::string>& argumentos, const std::filesystem::path& carpeta)
{
    try {
        pid_t pid = 0;
        return lanzar_proceso(argumentos, nullptr, true, carpeta, &pid);
    } catch (...) {
        return false;
    }
}

} // namespace brisvane
