#pragma once

#include <vector>

#include <QByteArray>
#include <QString>

// Finds the passwords sent to the supply in a text that is about to be
// recorded (a supply may echo a password back, and a late reply to it may be
// taken for another command's). It keeps no password, only a salted hash of
// each, and looks at every piece of the text of a password's length.
class SecretMask
{
public:
    SecretMask();

    void add(const QString &secret);
    bool found_in(const QString &text) const;
    // The longest password given, in characters.
    int longest() const { return longest_; }

    // Most passwords remembered: the newest ones.
    static constexpr std::size_t MAX_SECRETS = 16;

private:
    struct Mark
    {
        int length = 0;
        QByteArray hash;
    };
    QByteArray hash_of(const QStringRef &piece) const;

    QByteArray salt_;
    std::vector<Mark> marks_;
    int longest_ = 0;
};
