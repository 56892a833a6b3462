#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTextCodec>

#include "app/version.h"
#include "fuzz_support.h"

namespace {

// The first line of a file as a text stream reads it from a file opened in
// text mode (a byte-order mark obeyed, an incomplete character at the end
// left out, every CR dropped once decoded), trimmed; empty when the file is missing.
QString first_line(const QByteArray *content)
{
    if (!content)
        return {};
    const QTextCodec *codec = QTextCodec::codecForUtfText(*content, QTextCodec::codecForLocale());
    QTextDecoder decoder(codec);
    QString text = decoder.toUnicode(*content);
    text.remove(QLatin1Char('\r'));
    const int lf = text.indexOf(QLatin1Char('\n'));
    if (lf >= 0)
        text.truncate(lf);
    return text.trimmed();
}

QString place(const QString &path, const QByteArray *content)
{
    QFile::remove(path);
    if (content) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(*content) != content->size())
            kf::violated("the fuzzer's scratch file can be written", __FILE__, __LINE__);
    }
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir scratch;
    if (!scratch.isValid())
        kf::violated("a scratch folder for the version files", __FILE__, __LINE__);

    kf::Input input(data, size);
    const int missing = input.byte();
    const QByteArray first = input.take(input.byte());
    const QByteArray second = input.rest();
    const QByteArray *first_content = (missing & 1) ? nullptr : &first;
    const QByteArray *second_content = (missing & 2) ? nullptr : &second;

    const QString version = read_version_string(place(scratch.filePath(QStringLiteral("version")), first_content),
        place(scratch.filePath(QStringLiteral("buildnumber")), second_content));

    // "Unknown" exactly when a part is missing or empty; otherwise "A.B" of
    // the two trimmed first lines.
    const QString a = first_line(first_content);
    const QString b = first_line(second_content);
    if (a.isEmpty() || b.isEmpty())
        FUZZ_REQUIRE(version == QLatin1String("Unknown"));
    else
        FUZZ_REQUIRE(version == a + QLatin1Char('.') + b);
    FUZZ_REQUIRE(!version.contains(QLatin1Char('\n')) && !version.contains(QLatin1Char('\r')));
    return 0;
}
