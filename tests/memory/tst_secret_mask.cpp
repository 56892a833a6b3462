// Finding the passwords sent in a text about to be recorded, from their
// salted hashes alone.
#include <QtTest>

#include "memory/secret_mask.h"

class TestSecretMask : public QObject
{
    Q_OBJECT

private slots:
    void found_data();
    void found();
    void newest_kept();
};

void TestSecretMask::found_data()
{
    QTest::addColumn<QStringList>("secrets");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    QTest::newRow("nothing given") << QStringList{} << "#PASSWORD:orvex:ACK" << false;
    // An empty string is contained in every text, so an added empty secret must not count as a
    // match.
    QTest::newRow("empty secret") << QStringList{""} << "#MON:ACK" << false;
    QTest::newRow("echoed") << QStringList{"orvex"} << "#PASSWORD:orvex:ACK" << true;
    QTest::newRow("the whole text") << QStringList{"orvex"} << "orvex" << true;
    QTest::newRow("at the start") << QStringList{"orvex"} << "orvex#MON" << true;
    QTest::newRow("at the end") << QStringList{"orvex"} << "#MON:orvex" << true;
    QTest::newRow("other case") << QStringList{"orvex"} << "#PASSWORD:ORVEX:ACK" << false;
    QTest::newRow("only a part") << QStringList{"orvex"} << "#MON:orve" << false;
    // The text has 6 characters and the secret 15, so there is no place where the secret could
    // fit.
    QTest::newRow("shorter text") << QStringList{"a-long-password"} << "a-long" << false;
    // Adding a second secret must not displace the first.
    QTest::newRow("an earlier one") << QStringList{"first", "second"} << "#MON:first" << true;
    QTest::newRow("not ascii") << QStringList{QStringLiteral("p\u00e4ss\u20ac")}
                               << QStringLiteral("#MON:p\u00e4ss\u20ac:x") << true;
}

void TestSecretMask::found()
{
    QFETCH(QStringList, secrets);
    QFETCH(QString, text);
    QFETCH(bool, found);
    SecretMask mask;
    for (const QString &secret : secrets)
        mask.add(secret);
    QCOMPARE(mask.found_in(text), found);
}

// Adds one secret more than the mask holds, numbered 0 to MAX_SECRETS. Number 0 must be dropped,
// and 1 up to the newest must stay.
void TestSecretMask::newest_kept()
{
    SecretMask mask;
    for (std::size_t i = 0; i <= SecretMask::MAX_SECRETS; ++i)
        mask.add(QStringLiteral("secret-%1").arg(i));
    QVERIFY(!mask.found_in(QStringLiteral("x secret-0 x")));
    // The blank after the number matters: the text holds secret-1 but not secret-10, so a longer
    // secret cannot produce the match.
    QVERIFY(mask.found_in(QStringLiteral("x secret-1 x")));
    QVERIFY(mask.found_in(QStringLiteral("x secret-%1 x").arg(SecretMask::MAX_SECRETS)));
    // The newest secret has the highest number and so at least as many digits as the others, which
    // makes its length the longest one kept.
    QCOMPARE(mask.longest(), QStringLiteral("secret-%1").arg(SecretMask::MAX_SECRETS).size());
}

QTEST_GUILESS_MAIN(TestSecretMask)
#include "tst_secret_mask.moc"
