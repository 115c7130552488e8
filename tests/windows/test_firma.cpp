// SPDX-License-Identifier: AGPL-3.0-or-later
// The Authenticode check of downloaded installers, on copies of the program that the suite signed with
// osslsigncode and a certificate chain of its own (tests/windows/firmar.sh, run before this test).

#include "platform/firma.h"

#include <QtTest>

#include <windows.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

bool under_wine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

} // namespace

class TestFirma : public QObject {
    Q_OBJECT

    fs::path dir;

private Q_SLOTS:
    void initTestCase()
    {
        dir = fs::path(qEnvironmentVariable("BRISVANE_FIRMAS").toStdWString());
        QVERIFY2(fs::is_regular_file(dir / "publisher.exe"), "the signed files are missing");
    }

    void firma_valida_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("signer");
        QTest::addColumn<bool>("valid");
        QTest::newRow("signed by the publisher") << "publisher.exe" << BRISVANE_FIRMANTE << true;
        QTest::newRow("publisher named as organisation") << "organizacion.exe" << BRISVANE_FIRMANTE << true;
        QTest::newRow("signed by another subject") << "otro.exe" << BRISVANE_FIRMANTE << false;
        QTest::newRow("publisher's file, other signer asked") << "publisher.exe" << "Otra" << false;
        QTest::newRow("signer must match whole") << "publisher.exe" << "Orbek" << false;
        QTest::newRow("no signer named") << "publisher.exe" << "" << false;
        QTest::newRow("changed after signing") << "tampered.exe" << BRISVANE_FIRMANTE << false;
        QTest::newRow("unsigned") << "unsigned.exe" << BRISVANE_FIRMANTE << false;
        QTest::newRow("missing") << "no-existe.exe" << BRISVANE_FIRMANTE << false;
    }
    void firma_valida()
    {
        QFETCH(QString, file);
        QFETCH(QString, signer);
        QFETCH(bool, valid);
        // Wine checks the signature and the signer, but not whether the root of the chain is trusted, nor
        // revocation: it accepts the suite's own root. Windows refuses that root, so there a valid result
        // cannot be reached without trusting it machine-wide, which a test must not do.
        if (valid && !under_wine())
            QSKIP("Windows does not trust the test's own root certificate");
        QCOMPARE(brisvane::firma_valida(dir / file.toStdWString(), signer.toStdString(), ""), valid);
    }
};

QTEST_GUILESS_MAIN(TestFirma)
#include "test_firma.moc"
