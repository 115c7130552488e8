// SPDX-License-Identifier: AGPL-3.0-or-later
// The application manifest as the built programs carry it, brisvane.exe and brisvane.com: read back from
// each file's resources (one RT_MANIFEST resource, number 1, and no other), its entries checked, and the
// activation context the system makes of it asked for the settings the system reads from it.

#include <QUuid>
#include <QXmlStreamReader>
#include <QtTest>

#include <windows.h>

#include <string>

namespace {

const QString WINDOWS_SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings";
const QString WINDOWS_SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings";
const QString WINDOWS_SETTINGS_2019 = "http://schemas.microsoft.com/SMI/2019/WindowsSettings";
const QString COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1";
// Windows 10 and Windows 11 share one identifier.
const QString WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}";

struct Resources {
    QList<quintptr> names; // the names of the RT_MANIFEST resources (numbers)
    QByteArray manifest;   // the text of manifest number 1
};

Resources manifest_resources(const std::wstring& program)
{
    Resources found;
    const HMODULE module =
        LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return found;
    EnumResourceNamesW(
        module, RT_MANIFEST,
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) -> BOOL {
            reinterpret_cast<QList<quintptr>*>(list)->append(reinterpret_cast<quintptr>(name));
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&found.names));
    if (const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
        const HGLOBAL loaded = LoadResource(module, resource);
        const char* bytes = static_cast<const char*>(LockResource(loaded));
        found.manifest = QByteArray(bytes, int(SizeofResource(module, resource)));
    }
    FreeLibrary(module);
    return found;
}

// One element of the manifest: its namespace, name, attributes and text.
struct Element {
    QString ns;
    QString name;
    QXmlStreamAttributes attributes;
    QString text;
};

QList<Element> elements(const QByteArray& xml)
{
    QList<Element> list;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        Element e{reader.namespaceUri().toString(), reader.name().toString(), reader.attributes(), {}};
        if (reader.name() != u"assembly" && reader.name() != u"application" &&
            reader.name() != u"windowsSettings" && reader.name() != u"compatibility" &&
            reader.name() != u"dependency" && reader.name() != u"dependentAssembly" &&
            reader.name() != u"trustInfo" && reader.name() != u"security" &&
            reader.name() != u"requestedPrivileges")
            e.text = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        list.append(e);
    }
    if (reader.hasError())
        list.clear();
    return list;
}

const Element* find(const QList<Element>& list, const QString& ns, const QString& name)
{
    for (const Element& e : list)
        if (e.ns == ns && e.name == name)
            return &e;
    return nullptr;
}

// What the system answers about the supported systems: Windows 10's layout, in which every element also
// holds the highest version tested (MinGW's headers still have the older, shorter element).
struct CompatibilityElement {
    GUID id;
    ACTCTX_COMPATIBILITY_ELEMENT_TYPE type;
    ULONGLONG max_version_tested;
};
struct CompatibilityInformation {
    DWORD count;
    CompatibilityElement elements[1];
};

// A setting of the activation context made from the program's manifest, as the system reads it.
QString setting(HANDLE context, const QString& ns, const QString& name)
{
    wchar_t value[64] = {};
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, context, reinterpret_cast<const wchar_t*>(ns.utf16()),
                              reinterpret_cast<const wchar_t*>(name.utf16()), value, 64, &written))
        return QString("(not read: %1)").arg(GetLastError());
    return QString::fromWCharArray(value);
}

} // namespace

class TestManifest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void programs_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("brisvane.exe") << QString(BRISVANE_WINDOW_EXE);
        QTest::newRow("brisvane.com") << QString(BRISVANE_EXE);
    }

    void one_manifest_with_every_entry_data() { programs_data(); }
    void one_manifest_with_every_entry()
    {
        QFETCH(QString, program);
        const Resources found = manifest_resources(program.toStdWString());
        // One manifest, the process's (a second one, as a toolchain's default manifest would add, is not).
        QCOMPARE(found.names, QList<quintptr>{1});
        const QList<Element> list = elements(found.manifest);
        QVERIFY2(!list.isEmpty(), found.manifest.constData());

        const Element* os = find(list, COMPATIBILITY, "supportedOS");
        QVERIFY(os);
        QCOMPARE(os->attributes.value("Id").toString(), WINDOWS_10);

        const Element* awareness = find(list, WINDOWS_SETTINGS_2016, "dpiAwareness");
        QVERIFY(awareness);
        QCOMPARE(awareness->text, QString("PerMonitorV2"));
        const Element* aware = find(list, WINDOWS_SETTINGS_2005, "dpiAware");
        QVERIFY(aware);
        QCOMPARE(aware->text, QString("true/pm"));
        const Element* long_paths = find(list, WINDOWS_SETTINGS_2016, "longPathAware");
        QVERIFY(long_paths);
        QCOMPARE(long_paths->text, QString("true"));
        const Element* code_page = find(list, WINDOWS_SETTINGS_2019, "activeCodePage");
        QVERIFY(code_page);
        QCOMPARE(code_page->text, QString("UTF-8"));

        bool common_controls = false;
        for (const Element& e : list)
            if (e.name == u"assemblyIdentity" &&
                e.attributes.value("name") == u"Microsoft.Windows.Common-Controls") {
                common_controls = true;
                QCOMPARE(e.attributes.value("version").toString(), QString("6.0.0.0"));
                QCOMPARE(e.attributes.value("publicKeyToken").toString(), QString("6595b64144ccf1df"));
                QCOMPARE(e.attributes.value("type").toString(), QString("win32"));
            }
        QVERIFY(common_controls);

        const Element* level = find(list, "urn:schemas-microsoft-com:asm.v3", "requestedExecutionLevel");
        QVERIFY(level);
        QCOMPARE(level->attributes.value("level").toString(), QString("asInvoker"));
    }

    void the_system_reads_the_settings_data() { programs_data(); }
    void the_system_reads_the_settings()
    {
        QFETCH(QString, program);
        const std::wstring path = program.toStdWString();
        ACTCTXW request{};
        request.cbSize = sizeof(request);
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = path.c_str();
        request.lpResourceName = MAKEINTRESOURCEW(1);
        const HANDLE context = CreateActCtxW(&request);
        QVERIFY2(context != INVALID_HANDLE_VALUE, qPrintable(QString::number(GetLastError())));
        QCOMPARE(setting(context, WINDOWS_SETTINGS_2016, "dpiAwareness"), QString("PerMonitorV2"));
        QCOMPARE(setting(context, WINDOWS_SETTINGS_2016, "longPathAware"), QString("true"));
        QCOMPARE(setting(context, WINDOWS_SETTINGS_2019, "activeCodePage"), QString("UTF-8"));

        // The supported systems, as the system lists them.
        QByteArray buffer(4096, '\0');
        SIZE_T needed = 0;
        QVERIFY(QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, buffer.data(),
                             SIZE_T(buffer.size()), &needed));
        const auto* info = reinterpret_cast<const CompatibilityInformation*>(buffer.data());
        QStringList systems;
        for (DWORD i = 0; i < info->count; ++i)
            if (info->elements[i].type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS)
                systems << QUuid(info->elements[i].id).toString();
        QCOMPARE(systems, QStringList{WINDOWS_10});
        ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION run{};
        QVERIFY(QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &run, sizeof(run),
                             &needed));
        QCOMPARE(int(run.RunLevel), int(ACTCTX_RUN_LEVEL_AS_INVOKER));

        // Common controls 6: with the context active, comctl32.dll is the side-by-side version 6.
        ULONG_PTR cookie = 0;
        QVERIFY(ActivateActCtx(context, &cookie));
        ACTCTX_SECTION_KEYED_DATA data{};
        data.cbSize = sizeof(data);
        const bool redirected = FindActCtxSectionStringW(
            0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, L"comctl32.dll", &data);
        DeactivateActCtx(0, cookie);
        ReleaseActCtx(context);
        QVERIFY(redirected);
    }
};

QTEST_MAIN(TestManifest)
#include "test_manifest.moc"
