// The built program on a real X display (Xvfb, started here): Qt's GL
// integration, and the OpenGL libraries with it, stay out of the process
// unless the user asks for one in QT_XCB_GL_INTEGRATION.
#include <QtTest>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "test_support.h"

class TestGlIntegration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void loaded_data();
    void loaded();

private:
    QString program_;
    QProcess xvfb_;
    QString display_;
};

void TestGlIntegration::initTestCase()
{
    program_ = QCoreApplication::applicationDirPath() + QStringLiteral("/../kestrane");
    QVERIFY2(QFileInfo(program_).isExecutable(), qPrintable(program_ + QStringLiteral(" is not built")));
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        QSKIP("Xvfb is not installed (scripts/test.sh installs Debian's xvfb)");
    // A free display of its own, written on stdout once the server listens; no TCP.
    xvfb_.start(xvfb,
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
            QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x1024x24")});
    QVERIFY(xvfb_.waitForStarted(10000));
    QElapsedTimer clock;
    clock.start();
    QByteArray out;
    while (!out.contains('\n') && clock.elapsed() < 20000) {
        xvfb_.waitForReadyRead(100);
        out += xvfb_.readAllStandardOutput();
    }
    QVERIFY2(out.contains('\n'), xvfb_.readAllStandardError().constData());
    display_ = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
}

void TestGlIntegration::cleanupTestCase()
{
    if (xvfb_.state() != QProcess::NotRunning) {
        xvfb_.terminate();
        if (!xvfb_.waitForFinished(5000))
            xvfb_.kill();
        xvfb_.waitForFinished(5000);
    }
}

void TestGlIntegration::loaded_data()
{
    QTest::addColumn<QString>("value"); // a null string: the variable is not set
    QTest::addColumn<bool>("gl");

    QTest::newRow("not set: none") << QString() << false;
    QTest::newRow("none") << "none" << false;
    QTest::newRow("the user's GLX") << "xcb_glx" << true;
    // Set, even empty, it is the user's: Qt's own default then loads GLX.
    QTest::newRow("set empty") << QString(QLatin1String("")) << true;
}

void TestGlIntegration::loaded()
{
    QFETCH(QString, value);
    QFETCH(bool, gl);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("KESTRANE_BENCH_HOOK"), QStringLiteral("1"));
    env.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
    if (!value.isNull())
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), value);
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(program_, QStringList{});
    QVERIFY(program.waitForStarted(10000));
    QElapsedTimer clock;
    clock.start();
    QByteArray out;
    while (!out.contains("kestrane: window shown") && clock.elapsed() < 30000 && program.state() == QProcess::Running) {
        program.waitForReadyRead(100);
        out += program.readAllStandardOutput();
    }
    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    const bool read = maps.open(QIODevice::ReadOnly);
    const QByteArray mapped = read ? maps.readAll() : QByteArray();
    program.kill();
    program.waitForFinished(10000);
    QVERIFY2(out.contains("kestrane: window shown"), program.readAllStandardError().constData());
    QVERIFY(read);

    QCOMPARE(mapped.contains("xcbglintegrations/libqxcb-"), gl);
    // Qt's GUI library links the GL dispatch on its own; Mesa's driver comes with the integration.
    QCOMPARE(mapped.contains("/libGLX_mesa.so"), gl);
    // The window itself is on the X display either way.
    QVERIFY(mapped.contains("platforms/libqxcb.so"));
}

KESTRANE_TEST_MAIN(TestGlIntegration)
#include "tst_gl_integration.moc"
