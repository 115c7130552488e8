// SPDX-License-Identifier: AGPL-3.0-or-later
// The Authenticode check of downloaded installers, on copies of the program that the suite signed with
// osslsigncode and a certificate chain of its own (tests/windows/firmar.sh, run before this test).

#include "platform/firma.h"

#include <QFile>
#include <QRegularExpression>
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

    // Rows name the pins as "PIN:<certificate>", the thumbprint firmar.sh wrote for that certificate.
    void firma_valida_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QString>("pins");
        QTest::addColumn<bool>("valid");
        const QString F = BRISVANE_FIRMANTE;
        QTest::newRow("common name and organisation") << "publisher.exe" << F << "" << true;
        QTest::newRow("organisation only") << "organizacion.exe" << F << "" << false;
        QTest::newRow("common name only") << "comun.exe" << F << "" << false;
        QTest::newRow("a second common name") << "doble.exe" << F << "" << false;
        QTest::newRow("signed by another subject") << "otro.exe" << F << "" << false;
        QTest::newRow("publisher's file, other signer asked") << "publisher.exe"
                                                              << "Otra"
                                                              << "" << false;
        QTest::newRow("signer must match whole") << "publisher.exe"
                                                 << "Orbek"
                                                 << "" << false;
        QTest::newRow("no signer named") << "publisher.exe"
                                         << ""
                                         << "" << false;
        QTest::newRow("changed after signing") << "tampered.exe" << F << "" << false;
        QTest::newRow("unsigned") << "unsigned.exe" << F << "" << false;
        QTest::newRow("missing") << "no-existe.exe" << F << "" << false;
        // A release build pins its certificates: the subject alone is not enough there.
        QTest::newRow("pinned") << "publisher.exe" << F << "PIN:publisher" << true;
        QTest::newRow("pinned beside the next certificate")
            << "publisher.exe" << F << "PIN:otro, PIN:publisher" << true;
        QTest::newRow("not pinned") << "publisher.exe" << F << "PIN:otro" << false;
        QTest::newRow("pinned, organisation only") << "organizacion.exe" << F << "PIN:organizacion" << false;
    }
    void firma_valida()
    {
        QFETCH(QString, file);
        QFETCH(QString, signer);
        QFETCH(QString, pins);
        QFETCH(bool, valid);
        // Wine checks the signature and the signer, but not whether the root of the chain is trusted, nor
        // revocation: it accepts the suite's own root. Windows refuses that root, so there a valid result
        // cannot be reached without trusting it machine-wide, which a test must not do.
        if (valid && !under_wine())
            QSKIP("Windows does not trust the test's own root certificate");
        static const QRegularExpression pin(QStringLiteral("PIN:([a-z]+)"));
        for (auto m = pin.match(pins); m.hasMatch(); m = pin.match(pins)) {
            QFile f(QString::fromStdWString((dir / (m.captured(1).toStdWString() + L".sha256")).wstring()));
            QVERIFY2(f.open(QIODevice::ReadOnly), "a thumbprint is missing");
            pins.replace(m.capturedStart(), m.capturedLength(), QString::fromLatin1(f.readAll().trimmed()));
        }
        QCOMPARE(brisvane::firma_valida(dir / file.toStdWString(), signer.toStdString(), pins.toStdString()),
                 valid);
    }
};

QTEST_GUILESS_MAIN(TestFirma)
#include "test_firma.moc"
