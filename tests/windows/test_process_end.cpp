// SPDX-License-Identifier: AGPL-3.0-or-later
// Ending the process after the hand-over: the process ends with the status given even when its own
// teardown would wait for ever, as it can when its windows are destroyed while another program's window
// takes over. The check runs a copy of this suite as a child that blocks every part of its teardown.

#include "platform/process_end.h"

#include <QtTest>

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* child_variable = "BRISVANE_FIN_HIJO";

// Waits for ever, as a teardown waiting on an answer that never comes does.
void wait_for_ever()
{
    const HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, INFINITE);
}

struct BlocksAtExit {
    ~BlocksAtExit() { wait_for_ever(); }
};

// The child: a window of its own, an exit handler and a static destructor that never return, a second
// thread that never ends; then the call under test.
int run_child(const char* mode)
{
    static BlocksAtExit blocker;
    (void)blocker;
    std::atexit(wait_for_ever);
    const HWND window = CreateWindowExW(0, L"STATIC", L"hijo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                        100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    (void)window;
    CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
            wait_for_ever();
            return 0;
        },
        nullptr, 0, nullptr);
    if (std::strcmp(mode, "leave") == 0)
        brisvane::platform::leave_without_teardown(7);
    return 7; // "return": the usual end, which the blockers keep from finishing
}

} // namespace

class TestProcessEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ends_at_once_whatever_the_teardown_waits_for_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("ends");
        QTest::newRow("leave_without_teardown") << "leave" << true;
        // The same child ending its usual way hangs: the blockers are real.
        QTest::newRow("usual end") << "return" << false;
    }

    void ends_at_once_whatever_the_teardown_waits_for()
    {
        QFETCH(QString, mode);
        QFETCH(bool, ends);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(child_variable, mode);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY2(child.waitForStarted(30000), qPrintable(child.errorString()));
        const bool finished = child.waitForFinished(ends ? 60000 : 5000);
        if (!finished) {
            child.kill();
            child.waitForFinished(30000);
        }
        QCOMPARE(finished, ends);
        if (ends) {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 7);
        }
    }
};

int main(int argc, char** argv)
{
    if (const char* mode = std::getenv(child_variable))
        return run_child(mode);
    QCoreApplication app(argc, argv);
    TestProcessEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_process_end.moc"
