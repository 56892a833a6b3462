/*
 * Finds the newest .deb of the project's version, unpacks it with dpkg-deb and examines the
 * result: control fields, file list, contents, documentation links, desktop entries, lintian's
 * verdict and the programs' answers. initTestCase() has to succeed first, because it sets the
 * package paths and fills the unpacked folders that the later slots rely on, some of them already
 * while building their data rows. The helpers take a root folder or a plain text, so the same file
 * check serves both the main package and the device server's. External tools run through
 * kt::run_without_display(), and the slots judge the exit code and output it returns.
 */
#include <QtTest>

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "kestrane_version.h"
#include "test_support.h"

// The Debian package as the build makes it (CPack, run by the CTest fixture
// before this test), unpacked into a temporary folder: nothing is installed
// on the machine.
class TestPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void control_data();
    void control();
    void files_data();
    void files();
    void nothing_else_installed();
    void desktop_entry_is_valid();
    void document_links_resolve_data();
    void document_links_resolve();
    void readme_links_every_page();
    void device_server_files_data();
    void device_server_files();
    void lintian_finds_nothing_data();
    void lintian_finds_nothing();
    void unpacked_programs_run_data();
    void unpacked_programs_run();

private:
    // The path is relative to the package's root, as in usr/bin/kestrane. A leading slash would
    // make it absolute, which QTemporaryDir::filePath() does not accept.
    QString unpacked(const QString &path) const { return root_.filePath(path); }

    // Deleted with its contents when the test object goes, so the unpacked tree lasts for the
    // whole run.
    QTemporaryDir root_;
    // Path of the .deb itself: control() and lintian need the archive, not the unpacked tree.
    QString package_;
    // The device server's package, unpacked beside (empty when it is not built).
    QTemporaryDir server_root_;
    QString server_package_;
};

namespace {

QStringList packaged_programs()
{
    // The macro holds one comma-separated string. Skipping empty parts turns an empty string into
    // an empty list instead of one nameless program, which would ask for a file called usr/bin/.
    return QStringLiteral(KESTRANE_PACKAGED_PROGRAMS).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QString read_text(const QString &path)
{
    // A file that cannot be opened reads as empty text, so a search for some expected words in it
    // fails in the caller.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// A gzip-compressed file's text (empty when it is not one).
QString read_compressed(const QString &path)
{
    // With -dc gzip writes the text to its standard output and leaves the file alone. Output is
    // dropped on a non-zero exit, so the readable start of a damaged file does not count as its
    // text.
    const kt::ProgramRun unpacked = kt::run_without_display(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
    return unpacked.code == 0 ? unpacked.out : QString();
}

// A file of an unpacked package is there and holds what its kind says.
void check_file(const QString &root, const QString &path, const QString &kind, const QString &holds)
{
    // The QVERIFY and QCOMPARE macros return from this function only, not from the slot that
    // called it. Both callers therefore make it their last statement; code added after the call
    // would still run on a failure.
    const QFileInfo info(QDir(root).filePath(path));
    QVERIFY2(info.isFile(), qPrintable(path + QStringLiteral(" is not in the package")));
    if (kind == QLatin1String("program")) {
        // The expected text is not looked at for a program, so its rows leave it empty.
        QVERIFY(info.isExecutable());
    } else if (kind == QLatin1String("image")) {
        const QImage image(info.filePath());
        QVERIFY(!image.isNull());
        // For an image the expected text is its size, such as 48x48. The picture is really
        // decoded, so a damaged file fails at the null check before this.
        QCOMPARE(QStringLiteral("%1x%2").arg(image.width()).arg(image.height()), holds);
    } else if (kind == QLatin1String("compressed")) {
        QVERIFY2(read_compressed(info.filePath()).contains(holds), qPrintable(holds));
    } else {
        QVERIFY2(read_text(info.filePath()).contains(holds), qPrintable(holds));
    }
}

// The package of the component "device_server", when the build made one.
QString server_package_file()
{
    // The star stands for the architecture part of the name. QDir::Time sorts the newest first, so
    // first() picks the latest build when older packages are still in the folder.
    const QStringList found = QDir(QStringLiteral(KESTRANE_PACKAGE_DIR))
                                  .entryList({QStringLiteral("kestrane-device-server_" KESTRANE_VERSION "_*.deb")},
                                      QDir::Files, QDir::Time);
    return found.isEmpty() ? QString() : QDir(QStringLiteral(KESTRANE_PACKAGE_DIR)).filePath(found.first());
}

// The documents the package ships: the README and the pages beside it.
QString doc_dir()
{
    return QStringLiteral("usr/share/doc/kestrane");
}

QStringList shipped_documents(const QString &root)
{
    QStringList documents;
    // The paths are kept relative to the root, as in usr/share/doc/kestrane/README.md, so that
    // callers can join them to the root again and use them as row names.
    for (QDirIterator it(
             QDir(root).filePath(doc_dir()), {QStringLiteral("*.md")}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();)
        documents << QDir(root).relativeFilePath(it.next());
    // The iterator promises no order; sorting keeps the test rows the same from run to run.
    documents.sort();
    return documents;
}

// The targets of a Markdown text's links and images, outside code blocks and
// code spans.
QStringList link_targets(const QString &text)
{
    QStringList targets;
    // Applied line by line, so a span has to open and close on the same line to be taken out.
    const QRegularExpression code_span(QStringLiteral("`[^`]*`"));
    // Matching starts at the closing bracket of the link text, which is the same for links and
    // images. The target ends at the first space or closing parenthesis, and an optional quoted
    // title is passed over: ](docs/a.md "Title") gives docs/a.md.
    const QRegularExpression link(QStringLiteral("\\]\\(([^)\\s]+)(?:\\s+\"[^\"]*\")?\\)"));
    bool in_block = false;
    for (QString line : text.split(QLatin1Char('\n'))) {
        // A fence line flips the state and is itself skipped; trimming lets fences indented inside
        // lists count too.
        if (line.trimmed().startsWith(QLatin1String("```"))) {
            in_block = !in_block;
            continue;
        }
        if (in_block)
            continue;
        // Has to come before the link search, or a link shown as an example in a code span would
        // be taken for a real one.
        line.remove(code_span);
        for (auto it = link.globalMatch(line); it.hasNext();)
            targets << it.next().captured(1);
    }
    return targets;
}

// A heading's anchor as the usual Markdown renderers make it: lower case,
// punctuation left out, spaces become hyphens.
QSet<QString> heading_anchors(const QString &text)
{
    QSet<QString> anchors;
    bool in_block = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("```")))
            in_block = !in_block;
        // Without the block state, a shell comment in a code block would pass for a heading. A
        // closing fence has already cleared the state, but does not start with a hash and so is
        // skipped as well.
        if (in_block || !line.startsWith(QLatin1Char('#')))
            continue;
        // Cutting at the first space drops the hashes whatever the heading's level: "## Read Back"
        // becomes "read back".
        QString anchor = line.section(QLatin1Char(' '), 1).trimmed().toLower();
        // Only the sign itself is removed, not the spaces around it, and each space then becomes
        // its own hyphen: "Save & load" gives save--load.
        anchor.remove(QRegularExpression(QStringLiteral("[^a-z0-9 _-]")));
        anchors << anchor.replace(QLatin1Char(' '), QLatin1Char('-'));
    }
    return anchors;
}

} // namespace

void TestPackage::initTestCase()
{
    QVERIFY(root_.isValid());
    const QDir build(QStringLiteral(KESTRANE_PACKAGE_DIR));
    // The underscore right after the name keeps the kestrane-device-server package from matching.
    // The list is sorted newest first, so first() below is the latest build.
    const QStringList found
        = build.entryList({QStringLiteral("kestrane_" KESTRANE_VERSION "_*.deb")}, QDir::Files, QDir::Time);
    QVERIFY2(!found.isEmpty(), "no kestrane package in the build folder (the package_build fixture makes it)");
    package_ = build.filePath(found.first());
    // With -x only the file tree is unpacked: no maintainer script runs and the package database
    // is not touched. The control data is not part of that tree, which is why control() asks the
    // .deb itself.
    const kt::ProgramRun unpack
        = kt::run_without_display(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), package_, root_.path()});
    QVERIFY2(unpack.code == 0, qPrintable(unpack.err));
#ifdef KESTRANE_DEVICE_SERVER_PACKAGED
    // When the build says it packages the device server, a missing package is a failure, not a
    // skip. It gets a folder of its own, since its files would count as strays in
    // nothing_else_installed().
    server_package_ = server_package_file();
    QVERIFY2(!server_package_.isEmpty(), "no kestrane-device-server package in the build folder");
    const kt::ProgramRun unpack_server = kt::run_without_display(
        QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), server_package_, server_root_.path()});
    QVERIFY2(unpack_server.code == 0, qPrintable(unpack_server.err));
#endif
}

void TestPackage::control_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("pattern");
    QTest::newRow("name") << "Package"
                          << "^kestrane$";
    // The version is escaped so that its dots match only dots. The pattern is open at the end, so
    // a suffix such as a Debian revision may follow.
    QTest::newRow("version of the project")
        << "Version" << QStringLiteral("^%1$").arg(QRegularExpression::escape(QStringLiteral(KESTRANE_VERSION)));
    // Found from the binaries, with the least version each needs.
    QTest::newRow("needs the widgets") << "Depends"
                                       << "(^|, )libqt5widgets5 \\(>= [0-9.]+\\)";
    // The leading group ties the name to the start of an entry, either the first or one after a
    // comma. An entry without a least version does not match.
    QTest::newRow("needs the charts") << "Depends"
                                      << "(^|, )libqt5charts5 \\(>= [0-9.]+\\)";
    QTest::newRow("needs the network") << "Depends"
                                       << "(^|, )libqt5network5 \\(>= [0-9.]+\\)";
    // The lookahead is tried before each character, and the anchors force the match to cover the
    // whole value, so it fails as soon as "tango" starts anywhere in it.
    QTest::newRow("not the device server's Tango") << "Depends"
                                                   << "^((?!tango).)*$";
    QTest::newRow("section") << "Section"
                             << "^science$";
}

void TestPackage::control()
{
    QFETCH(QString, field);
    QFETCH(QString, pattern);
    // Asked for a single field, dpkg-deb -f prints the value alone, without the field's name.
    const kt::ProgramRun fields
        = kt::run_without_display(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), package_, field});
    QCOMPARE(fields.code, 0);
    const QString value = fields.out.trimmed();
    QVERIFY2(QRegularExpression(pattern).match(value).hasMatch(), qPrintable(field + QStringLiteral(": ") + value));
}

void TestPackage::files_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("holds");
    for (const QString &program : packaged_programs())
        QTest::newRow(qPrintable(program)) << QStringLiteral("usr/bin/") + program << "program"
                                           << "";
    // The line breaks at both ends make this a whole line: Exec=kestrane-hall would not satisfy
    // it.
    QTest::newRow("desktop entry") << "usr/share/applications/kestrane.desktop"
                                   << "text"
                                   << "\nExec=kestrane\n";
    QTest::newRow("desktop entry names the icon") << "usr/share/applications/kestrane.desktop"
                                                  << "text"
                                                  << "\nIcon=kestrane\n";
    // Both lines are one expected text, so Icon has to follow Exec directly in the file.
    QTest::newRow("hall's desktop entry") << "usr/share/applications/kestrane-hall.desktop"
                                          << "text"
                                          << "\nExec=kestrane-hall %f\nIcon=kestrane-hall\n";
    // The folder name serves twice, in the path and as the expected size: 16 gives 16x16, so an
    // icon filed under the wrong size fails.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("%1x%1").arg(size);
        QTest::newRow(qPrintable(QStringLiteral("icon ") + folder))
            << QStringLiteral("usr/share/icons/hicolor/%1/apps/kestrane.png").arg(folder) << "image" << folder;
        QTest::newRow(qPrintable(QStringLiteral("hall icon ") + folder))
            << QStringLiteral("usr/share/icons/hicolor/%1/apps/kestrane-hall.png").arg(folder) << "image" << folder;
    }
    QTest::newRow("copyright names the licence") << "usr/share/doc/kestrane/copyright"
                                                 << "text"
                                                 << "\nLicense: GPL-3.0-or-later\n";
    QTest::newRow("licence text") << "usr/share/doc/kestrane/LICENSE"
                                  << "text"
                                  << "GNU GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007";
    QTest::newRow("readme") << "usr/share/doc/kestrane/README.md"
                            << "text"
                            << "GPL-3.0-or-later";
    // The changelog's latest entry is the package's version.
    QTest::newRow("changelog") << "usr/share/doc/kestrane/changelog.gz"
                               << "compressed"
                               << "kestrane (" KESTRANE_VERSION ") ";
    // The pages write a hyphen as a backslash and a hyphen, so the name is converted before the
    // comparison: kestrane-sim is looked for as kestrane\-sim.
    for (const QString &program : packaged_programs()) {
        QTest::newRow(qPrintable(QStringLiteral("manual page of ") + program))
            << QStringLiteral("usr/share/man/man1/%1.1.gz").arg(program) << "compressed"
            << QStringLiteral(".SH NAME\n%1 \\- ").arg(QString(program).replace(QLatin1Char('-'), "\\-"));
    }
    QTest::newRow("bash completion of kestrane-cli") << "usr/share/bash-completion/completions/kestrane-cli"
                                                     << "text"
                                                     << "\ncomplete -o filenames -F _kestrane_cli kestrane-cli\n";
}

void TestPackage::files()
{
    QFETCH(QString, path);
    QFETCH(QString, kind);
    QFETCH(QString, holds);
    check_file(root_.path(), path, kind, holds);
}

// No library, test or build file comes along: only the programs, the desktop
// entry, the icons, the manual pages, the completion and the documents.
void TestPackage::nothing_else_installed()
{
    // One arg() call fills both places of %1 with the program names joined as alternatives. The
    // anchors make the whole path count, so a newly installed kind of file fails until it is added
    // here.
    const QRegularExpression allowed(
        QStringLiteral("^usr/(bin/(%1)|share/applications/kestrane(-hall)?\\.desktop|share/icons/hicolor/[0-9]+x[0-9]+/"
                       "apps/kestrane(-hall)?\\.png|share/doc/kestrane/(README\\.md|LICENSE|copyright|changelog\\.gz)|"
                       "share/doc/kestrane/docs/([a-z-]+\\.md|images/[a-z_]+\\.png)|"
                       "share/man/man1/(%1)\\.1\\.gz|share/bash-completion/completions/kestrane-cli)$")
            .arg(packaged_programs().join(QLatin1Char('|'))));
    QStringList strays;
    // Hidden files are included, or a stray dot file would go unnoticed. Strays are collected
    // first so that one failure names them all.
    for (QDirIterator it(root_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = QDir(root_.path()).relativeFilePath(it.next());
        if (!allowed.match(path).hasMatch())
            strays << path;
    }
    QVERIFY2(strays.isEmpty(), qPrintable(strays.join(QLatin1Char('\n'))));
}

void TestPackage::desktop_entry_is_valid()
{
    for (const char *entry : {"kestrane.desktop", "kestrane-hall.desktop"}) {
        const kt::ProgramRun check = kt::run_without_display(QStringLiteral("desktop-file-validate"),
            {unpacked(QStringLiteral("usr/share/applications/") + QLatin1String(entry))});
        // The validator can print warnings and still exit with 0, so its output has to be empty
        // too.
        QVERIFY2(check.code == 0 && check.out.trimmed().isEmpty(), qPrintable(entry + check.out + check.err));
    }
}

void TestPackage::document_links_resolve_data()
{
    QTest::addColumn<QString>("document");
    const QStringList documents = shipped_documents(root_.path());
    // Rows come from what is found in the package, so a lost documentation folder would leave
    // nothing to check. Asking for the README turns that into a failure.
    QVERIFY2(
        documents.contains(doc_dir() + QStringLiteral("/README.md")), qPrintable(documents.join(QLatin1Char(' '))));
    for (const QString &document : documents)
        QTest::newRow(qPrintable(document)) << document;
}

// Every relative link and picture of an installed document names a file in
// the package (and a heading of it, where the link names one): the README and
// its pages read from share/doc as they do in the source tree.
void TestPackage::document_links_resolve()
{
    QFETCH(QString, document);
    const QDir root(root_.path());
    const QString text = read_text(root.filePath(document));
    QStringList broken;
    for (const QString &target : link_targets(text)) {
        // A scheme is letters, digits and a few signs up to a colon, as in https: or mailto:. A
        // relative path such as docs/a.md has no colon after such a start and goes on to the
        // check.
        if (QRegularExpression(QStringLiteral("^[a-z][a-z0-9+.-]*:")).match(target).hasMatch())
            continue; // a web address
        // docs/a.md#setup splits into docs/a.md and setup; #setup alone leaves the file empty,
        // which means the document itself.
        const QString file = target.section(QLatin1Char('#'), 0, 0);
        const QString anchor = target.section(QLatin1Char('#'), 1);
        // Links are resolved from the folder of the document that holds them, and cleanPath()
        // folds the dots: ../README.md in a page under docs leads to the README above it.
        const QString path = file.isEmpty() ? root.filePath(document)
                                            : QDir::cleanPath(QFileInfo(root.filePath(document)).dir().filePath(file));
        // A link that climbs out of the package could otherwise hit a file of the build machine
        // and seem to work. The added slash stops a neighbouring folder whose name merely starts
        // with the root's. A link to a folder counts as broken.
        if (!path.startsWith(root.path() + QLatin1Char('/')) || !QFileInfo(path).isFile())
            broken << target;
        else if (!anchor.isEmpty() && !heading_anchors(read_text(path)).contains(anchor))
            broken << target + QStringLiteral(" (no such heading)");
    }
    QVERIFY2(broken.isEmpty(), qPrintable(broken.join(QLatin1Char('\n'))));
}

// Each installed page can be found from the README.
void TestPackage::readme_links_every_page()
{
    const QDir docs(unpacked(doc_dir()));
    QSet<QString> linked;
    // Anchors are cut off and the paths cleaned, so that ./docs/a.md#setup compares equal to the
    // page's path from the README's folder. Web addresses land in the set too, but match no page.
    for (const QString &target : link_targets(read_text(docs.filePath(QStringLiteral("README.md")))))
        linked << QDir::cleanPath(target.section(QLatin1Char('#'), 0, 0));
    QStringList unlinked;
    for (const QString &document : shipped_documents(root_.path())) {
        const QString page = docs.relativeFilePath(unpacked(document));
        if (page != QLatin1String("README.md") && !linked.contains(page))
            unlinked << page;
    }
    // With no page beside the README the list of unlinked pages would be empty as well; this check
    // still fails a README in which no link was found.
    QVERIFY2(!linked.isEmpty(), "the README links nothing");
    QVERIFY2(unlinked.isEmpty(), qPrintable(unlinked.join(QLatin1Char('\n'))));
}

void TestPackage::device_server_files_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("holds");
#ifdef KESTRANE_DEVICE_SERVER_PACKAGED
    QTest::newRow("program") << "usr/bin/OrvexSupply"
                             << "program"
                             << "";
    QTest::newRow("manual page") << "usr/share/man/man1/OrvexSupply.1.gz"
                                 << "compressed"
                                 << ".SH NAME\nOrvexSupply \\- ";
    // The entry begins with kestrane, not with the name of this package.
    QTest::newRow("changelog") << "usr/share/doc/kestrane-device-server/changelog.gz"
                               << "compressed"
                               << "kestrane (" KESTRANE_VERSION ") ";
    QTest::newRow("copyright") << "usr/share/doc/kestrane-device-server/copyright"
                               << "text"
                               << "\nLicense: GPL-3.0-or-later\n";
#else
    // Skipping in the data function skips the test function with it, so device_server_files() does
    // not run without rows.
    QSKIP("the device server is not built (no Tango library found)");
#endif
}

void TestPackage::device_server_files()
{
    QFETCH(QString, path);
    QFETCH(QString, kind);
    QFETCH(QString, holds);
    check_file(server_root_.path(), path, kind, holds);
}

void TestPackage::lintian_finds_nothing_data()
{
    QTest::addColumn<QString>("package");
    QTest::newRow("kestrane") << package_;
#ifdef KESTRANE_DEVICE_SERVER_PACKAGED
    QTest::newRow("kestrane-device-server") << server_package_;
#endif
}

// Debian's package checker finds no error and no warning, and, its
// informational and pedantic tags on too, nothing about the changelog, the
// manual pages or the completion (a missing changelog or page is one of its
// errors).
void TestPackage::lintian_finds_nothing()
{
    QFETCH(QString, package);
    if (QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty())
        QSKIP("lintian is not installed (scripts/deps.sh installs it)");
    // A display limit of 0 lifts lintian's cap on repeated tags, so the filter below sees every
    // occurrence.
    const kt::ProgramRun check = kt::run_without_display(QStringLiteral("lintian"),
        {QStringLiteral("--tag-display-limit"), QStringLiteral("0"), QStringLiteral("--display-info"),
            QStringLiteral("--pedantic"), package});
    QVERIFY2(check.code == 0, qPrintable(check.out + check.err));
    // The anchor belongs to the first alternative only. An E or W line is caught by its letter
    // whatever it is about, while an informational or pedantic line is caught only if it mentions
    // one of the words; others pass.
    const QRegularExpression concerns(
        QStringLiteral("^[EW]: |changelog|manpage|manual|/man/|completion"), QRegularExpression::MultilineOption);
    QStringList found;
    for (const QString &line : check.out.split(QLatin1Char('\n'))) {
        if (concerns.match(line).hasMatch())
            found << line;
    }
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

void TestPackage::unpacked_programs_run_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("version");
    // The expected text is the complete output, line break included.
    QTest::newRow("console") << "kestrane"
                             << "kestrane " KESTRANE_VERSION "\n";
    QTest::newRow("simulator") << "kestrane-sim"
                               << "kestrane-sim " KESTRANE_VERSION "\n";
    QTest::newRow("hall") << "kestrane-hall"
                          << "kestrane-hall " KESTRANE_VERSION "\n";
}

// As installed (no display, nothing of the build tree), they answer --version.
void TestPackage::unpacked_programs_run()
{
    QFETCH(QString, program);
    QFETCH(QString, version);
    const kt::ProgramRun answer
        = kt::run_without_display(unpacked(QStringLiteral("usr/bin/") + program), {QStringLiteral("--version")});
    QVERIFY2(answer.code == 0, qPrintable(answer.err));
    // Compared exactly, so anything more on standard output fails. Standard error is not compared
    // and only serves as the message when the exit code is not 0.
    QCOMPARE(answer.out, version);
}

// The guiless main makes a QCoreApplication, so the test itself needs no display; QImage can load
// the icons without a GUI application.
QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
