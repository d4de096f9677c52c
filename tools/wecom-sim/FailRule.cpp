// The text form of a scripted fault: ACTION[,key=value]...
#include "WeComSimulator.h"

namespace tulvex::wecomsim {

namespace {

// Throws with both the whole rule text and the reason. It never returns, so parse() needs no exit
// of its own after calling it.
[[noreturn]] void bad(const QString &text, const QString &why)
{
    throw std::invalid_argument(QStringLiteral("bad --fail rule \"%1\": %2").arg(text, why).toStdString());
}

// Empty text, trailing letters and numbers too big for an int make toInt() clear ok, so they end
// in bad() just as a number below the minimum does.
int count(const QString &text, const QString &key, const QString &value, int minimum)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < minimum)
        bad(text, QStringLiteral("%1 needs a whole number of at least %2").arg(key).arg(minimum));
    return n;
}

} // namespace

// Takes the action from the first item, then key=value items in any order; a key given twice keeps
// its last value. For example, errcode=45009,path=message/send,skip=2,times=1 lets two sends pass
// and fails the third.
FailRule FailRule::parse(const QString &text)
{
    // Empty text still splits into one empty item, so items.first() exists and the empty action is
    // refused below.
    const QStringList items = text.split(QLatin1Char(','));
    FailRule rule;
    const QString action = items.first().section(QLatin1Char('='), 0, 0).trimmed();
    const bool hasValue = items.first().contains(QLatin1Char('='));
    const QString value = items.first().section(QLatin1Char('='), 1).trimmed();
    if (action == QLatin1String("expire-after")) {
        rule.kind = Kind::ExpireAfter;
        rule.value = count(text, action, value, 1);
    } else if (action == QLatin1String("errcode")) {
        // Any code but 0 (success), negative ones included: -1 is the service's "system busy".
        rule.kind = Kind::Errcode;
        bool ok = false;
        rule.value = value.toInt(&ok);
        if (!ok || rule.value == 0)
            bad(text, QStringLiteral("errcode needs a whole number other than 0"));
    } else if (action == QLatin1String("delay")) {
        rule.kind = Kind::Delay;
        rule.value = count(text, action, value, 0);
    } else if (action == QLatin1String("drop")) {
        rule.kind = Kind::Drop;
        if (hasValue)
            bad(text, QStringLiteral("drop takes no value"));
    } else {
        bad(text, QStringLiteral("the action must be expire-after=N, errcode=CODE, delay=MS or drop"));
    }

    for (qsizetype i = 1; i < items.size(); ++i) {
        const QString &item = items[i];
        if (!item.contains(QLatin1Char('=')))
            bad(text, QStringLiteral("\"%1\" is not key=value").arg(item));
        const QString key = item.section(QLatin1Char('='), 0, 0).trimmed();
        // Later = signs belong to the value. It stays untrimmed here because errmsg keeps its
        // spaces; the other keys trim it themselves.
        const QString v = item.section(QLatin1Char('='), 1);
        if (key == QLatin1String("path")) {
            if (v.trimmed().isEmpty())
                bad(text, QStringLiteral("path is empty"));
            rule.path = v.trimmed();
        } else if (key == QLatin1String("user") || key == QLatin1String("party")) {
            if (rule.kind != Kind::Errcode)
                bad(text, key + QStringLiteral(" only goes with errcode"));
            if (v.trimmed().isEmpty())
                bad(text, key + QStringLiteral(" is empty"));
            (key == QLatin1String("user") ? rule.user : rule.party) = v.trimmed();
        } else if (key == QLatin1String("errmsg")) {
            if (rule.kind != Kind::Errcode)
                bad(text, QStringLiteral("errmsg only goes with errcode"));
            rule.errmsg = v;
        } else if (key == QLatin1String("skip") || key == QLatin1String("times")) {
            // An expire-after rule uses its match count for its own number and does not go through
            // take(), which is where skip and times are applied.
            if (rule.kind == Kind::ExpireAfter)
                bad(text, key + QStringLiteral(" does not go with expire-after"));
            (key == QLatin1String("skip") ? rule.skip : rule.times) =
                count(text, key, v.trimmed(), key == QLatin1String("skip") ? 0 : 1);
        } else {
            bad(text, QStringLiteral("unknown key \"%1\"").arg(key));
        }
    }
    // Checked after the loop so that the order of the two keys does not matter.
    if (!rule.user.isEmpty() && !rule.party.isEmpty())
        bad(text, QStringLiteral("user and party cannot both be given"));
    return rule;
}

// A rule without a path matches every request. With one, message/send and /cgi-bin/message/send
// both match the request /cgi-bin/message/send, while /upload has to be written in full, with its
// slash.
bool FailRule::matchesPath(const QString &requestPath) const
{
    if (path.isEmpty() || path == requestPath)
        return true;
    // The short form names the part after /cgi-bin/.
    return !path.startsWith(QLatin1Char('/')) && requestPath == QLatin1String("/cgi-bin/") + path;
}

} // namespace tulvex::wecomsim
