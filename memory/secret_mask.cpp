/*
 * Recognises earlier secrets inside a text from their length and salted SHA-256 alone. The salt is
 * drawn once per object, so add() and found_in() hash alike.
 */
#include "memory/secret_mask.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QRandomGenerator>

SecretMask::SecretMask()
    : salt_(16, '\0')
{
    for (char &byte : salt_)
        byte = char(QRandomGenerator::system()->bounded(256));
}

QByteArray SecretMask::hash_of(const QStringRef &piece) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(salt_);
    hash.addData(piece.toUtf8());
    return hash.result();
}

void SecretMask::add(const QString &secret)
{
    if (secret.isEmpty())
        return;
    const QByteArray hash = hash_of(QStringRef(&secret));
    for (const Mark &mark : marks_)
        if (mark.length == secret.size() && mark.hash == hash)
            return;
    marks_.push_back({int(secret.size()), hash});
    if (marks_.size() > MAX_SECRETS)
        marks_.erase(marks_.begin());
    // Computed afresh, since the mark just dropped may have been the longest.
    longest_ = 0;
    for (const Mark &mark : marks_)
        longest_ = std::max(longest_, mark.length);
}

bool SecretMask::found_in(const QString &text) const
{
    // Ten characters and a mark of length 4 give seven pieces, at 0 to 6; a text shorter than the
    // mark gives none.
    for (const Mark &mark : marks_)
        for (int at = 0; at + mark.length <= text.size(); ++at)
            if (hash_of(text.midRef(at, mark.length)) == mark.hash)
                return true;
    return false;
}
