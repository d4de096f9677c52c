/*
 * Turns a batch of T-SQL into a list of steps whose SQL is in SQLite's dialect. The text is cut
 * into tokens once; everything after that works on token lists, so a keyword inside a string or a
 * comment is never mistaken for code. The tokens are split at semicolons, the first word of each
 * piece picks a handler, and the handlers pass expressions and plain statements to one common
 * rewriter. Both branches of an "if" go through the splitter again, so steps can nest. Nothing is
 * executed here, and a construct that a handler rejects ends the whole translation with an Error.
 */
#include "SqlRewrite.h"

#include "common/Error.h"

#include <QRegularExpression>

namespace tulvex::peer {

namespace {

// A token keeps its source text, quotes and brackets included, so joining the texts gives the
// statement back; only comments are lost, each reduced to one space.
struct Token {
    enum Kind { Word, Text, Number, Symbol, Space, Name };   // Name: [x] or "x"
    Kind kind;
    QString text;
};

using Tokens = QList<Token>;

// Builds the Error but does not throw it, so that call sites read "throw refused(...)" and the
// compiler sees that control ends there. The statement is put on one line and cut to 80 characters
// to keep the message short.
Error refused(const QString& sql, const QString& why)
{
    QString shown = sql.simplified();
    if (shown.size() > 80)
        shown = shown.left(80) + QStringLiteral("...");
    // Both values go into one arg() call, which fills the places in a single pass. With two
    // chained calls a "%2" inside the reason would be taken for a placeholder.
    return Error(QStringLiteral("不支持的语句 (%1): %2").arg(why, shown));
}

// Each branch moves i forward by at least one character, so the loop ends for any input. The
// comment branches must come before the operator branch, or "--" would become two minus signs.
// Example: "N'a''b'" gives the word N and the text 'a''b'; the prefix stays a token of its own and
// is dealt with later.
Tokens tokenize(const QString& s)
{
    Tokens out;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        const QChar c = s[i];
        if (c.isSpace()) {
            qsizetype j = i;
            while (j < n && s[j].isSpace())
                ++j;
            out.append({Token::Space, s.mid(i, j - i)});
            i = j;
        } else if (c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) {
            qsizetype j = s.indexOf(QLatin1Char('\n'), i);
            // A line comment may end the batch without a newline. When there is one it is not
            // consumed here and becomes a space token in the next round.
            if (j < 0)
                j = n;
            out.append({Token::Space, QStringLiteral(" ")});
            i = j;
        } else if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
            const qsizetype j = s.indexOf(QStringLiteral("*/"), i + 2);
            if (j < 0)
                throw refused(s, QStringLiteral("注释未结束"));
            out.append({Token::Space, QStringLiteral(" ")});
            i = j + 2;
        } else if (c == QLatin1Char('\'')) {
            qsizetype j = i + 1;
            for (;;) {
                if (j >= n)
                    throw refused(s, QStringLiteral("字符串未结束"));
                if (s[j] == QLatin1Char('\'')) {
                    // A doubled quote is a quote inside the string, not its end. In 'it''s' the
                    // scan meets the quote at index 3, sees another at 4, goes on at 5 and stops
                    // at 6, so the token covers all seven characters.
                    if (j + 1 < n && s[j + 1] == QLatin1Char('\'')) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            out.append({Token::Text, s.mid(i, j + 1 - i)});
            i = j + 1;
        } else if (c == QLatin1Char('[') || c == QLatin1Char('"')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : QLatin1Char('"');
            const qsizetype j = s.indexOf(close, i + 1);
            if (j < 0)
                throw refused(s, QStringLiteral("名称未结束"));
            // The delimiters stay on, as SQLite accepts both forms. Because the kind is Name and
            // not Word, a column called [order] or [top] is never matched as a keyword.
            out.append({Token::Name, s.mid(i, j + 1 - i)});
            i = j + 1;
        } else if (c.isDigit()) {
            qsizetype j = i;
            while (j < n && (s[j].isDigit() || s[j] == QLatin1Char('.')))
                ++j;
            // A sign is not part of the number: "-5" gives the symbol "-" and the number 5, which
            // the exec parser puts together again.
            out.append({Token::Number, s.mid(i, j - i)});
            i = j;
        } else if (c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('@') || c == QLatin1Char('#')) {
            // "@" and "#" count as word characters, so "@@identity" and "#tmp" each arrive as one
            // token and can be recognised by their first character.
            qsizetype j = i + 1;
            while (j < n && (s[j].isLetterOrNumber() || s[j] == QLatin1Char('_') || s[j] == QLatin1Char('@')
                             || s[j] == QLatin1Char('#') || s[j] == QLatin1Char('$')))
                ++j;
            out.append({Token::Word, s.mid(i, j - i)});
            i = j;
        } else {
            // two-character operators stay together
            static const QStringList pairs = {QStringLiteral("<>"), QStringLiteral("<="), QStringLiteral(">="),
                                              QStringLiteral("!="), QStringLiteral("||")};
            // At the last character mid() returns just that one character, which matches no pair,
            // so the single-symbol branch takes it.
            const QString two = s.mid(i, 2);
            if (pairs.contains(two)) {
                out.append({Token::Symbol, two});
                i += 2;
            } else {
                out.append({Token::Symbol, QString(c)});
                ++i;
            }
        }
    }
    return out;
}

// The kind is tested as well as the text, so the string 'select' and the name [select] do not
// count as the keyword.
bool isWord(const Token& t, const char* w)
{
    return t.kind == Token::Word && t.text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
}

bool isSymbol(const Token& t, const char* s)
{
    return t.kind == Token::Symbol && t.text == QLatin1String(s);
}

// Index of the next token that is not space, or size().
qsizetype nextSig(const Tokens& t, qsizetype from)
{
    while (from < t.size() && t[from].kind == Token::Space)
        ++from;
    return from;
}

// Returns -1 when nothing but space lies before; callers have to test for that before indexing.
qsizetype prevSig(const Tokens& t, qsizetype from)
{
    while (from >= 0 && t[from].kind == Token::Space)
        --from;
    return from;
}

// For each "(" the index of its ")" and back; throws when unbalanced.
QList<qsizetype> matchParens(const Tokens& t, const QString& sql)
{
    // Has one entry per token, -1 for those that are not parentheses. The indexes are valid only
    // for the list passed in, so a slice made with mid() needs its own call.
    QList<qsizetype> match(t.size(), -1);
    QList<qsizetype> stack;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (isSymbol(t[i], "(")) {
            stack.append(i);
        } else if (isSymbol(t[i], ")")) {
            if (stack.isEmpty())
                throw refused(sql, QStringLiteral("括号不匹配"));
            const qsizetype open = stack.takeLast();
            match[open] = i;
            match[i] = open;
        }
    }
    if (!stack.isEmpty())
        throw refused(sql, QStringLiteral("括号不匹配"));
    return match;
}

bool isCharType(const QString& w)
{
    // Sees the bare type name only, since the length in "nvarchar(20)" is made of separate tokens.
    // The anchors stop longer words that merely contain "char" or "text" from matching.
    static const QRegularExpression re(QStringLiteral("^(n?(var)?char|n?text|sysname)$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(w).hasMatch();
}

// Does cast( ... ) between open and close convert to a character type?
bool castsToText(const Tokens& t, qsizetype open, qsizetype close)
{
    // Searches backwards because the "as" of the outer cast is the last one. In cast(cast(x as
    // int) as nvarchar(20)) the first hit from the right is followed by nvarchar, so the answer is
    // true; a forward search would find int.
    for (qsizetype i = close - 1; i > open; --i)
        if (isWord(t[i], "as")) {
            const qsizetype k = nextSig(t, i + 1);
            return k < close && t[k].kind == Token::Word && isCharType(t[k].text);
        }
    return false;
}

QString joinTokens(const Tokens& t, qsizetype from, qsizetype to)
{
    QString s;
    for (qsizetype i = from; i < to; ++i)
        s += t[i].text;
    return s;
}

// Declared ahead because the handling of "if" calls it for the branches, while it calls that
// handling itself.
QList<Step> translateTokens(const Tokens& t, const QString& sql);

// The rewrites of the table above applied to any piece of a statement.
QString translateFragment(const Tokens& t, const QString& sql)
{
    // The loop below makes one pass and writes as it goes. When a call is rewritten at its name,
    // the text for its closing parenthesis is stored under that token's index and written when the
    // loop gets there. The arguments in between pass through the same loop, so nested calls are
    // translated too.
    const QList<qsizetype> match = matchParens(t, sql);
    QStringList closers(t.size());                  // what to write for a ")" that was rewritten
    QList<bool> textResult(t.size(), false);        // ")" closing an expression of text type
    QList<bool> skip(t.size(), false);
    QString out;
    QString limit;
    bool firstSelectSeen = false;

    for (qsizetype i = 0; i < t.size(); ++i) {
        if (skip[i])
            continue;
        const Token& tok = t[i];
        if (tok.kind == Token::Word) {
            const qsizetype nx = nextSig(t, i + 1);
            const bool call = nx < t.size() && isSymbol(t[nx], "(");
            // SQLite has no N'...' literals, so the prefix is left out. It counts only when the
            // string follows directly, without a space.
            if (tok.text == QLatin1String("N") && i + 1 < t.size() && t[i + 1].kind == Token::Text)
                continue;
            if (isWord(tok, "dbo") && nx < t.size() && isSymbol(t[nx], ".")) {
                // The dot is marked and not jumped over, so space between the two is still copied:
                // "dbo.Users" becomes "Users".
                skip[nx] = true;
                continue;
            }
            if (isWord(tok, "with") && call) {
                const qsizetype inner = nextSig(t, nx + 1);
                if (inner < t.size() && isWord(t[inner], "nolock"))
                    continue;   // the "(nolock)" itself is dropped below
            }
            if (isWord(tok, "select")) {
                out += tok.text;
                // LIMIT is written once, at the end of the fragment, so just the first select has
                // its Top moved. "select distinct top (5) name from Users" becomes "select
                // distinct  name from Users LIMIT 5".
                if (!firstSelectSeen) {
                    firstSelectSeen = true;
                    qsizetype k = nextSig(t, i + 1);
                    if (k < t.size() && isWord(t[k], "distinct")) {
                        out += joinTokens(t, i + 1, k + 1);
                        i = k;
                        k = nextSig(t, k + 1);
                    }
                    if (k < t.size() && isWord(t[k], "top")) {
                        qsizetype v = nextSig(t, k + 1);
                        bool paren = v < t.size() && isSymbol(t[v], "(");
                        if (paren)
                            v = nextSig(t, v + 1);
                        if (v >= t.size() || t[v].kind != Token::Number)
                            throw refused(sql, QStringLiteral("Top 后需要数字"));
                        // Kept as text, so Top 0 is not confused with having no Top: it gives
                        // LIMIT 0.
                        limit = t[v].text;
                        if (paren) {
                            const qsizetype c = nextSig(t, v + 1);
                            if (c >= t.size() || !isSymbol(t[c], ")"))
                                throw refused(sql, QStringLiteral("括号不匹配"));
                            v = c;
                        }
                        out += QLatin1Char(' ');
                        i = v;
                    }
                }
                continue;
            }
            if (call && isWord(tok, "getdate")) {
                const qsizetype c = nextSig(t, nx + 1);
                if (c >= t.size() || !isSymbol(t[c], ")"))
                    throw refused(sql, QStringLiteral("getdate() 不带参数"));
                // Gives the same "YYYY-MM-DD HH:MM:SS" local time that the datetime defaults of
                // the tables use, so the two compare correctly as text.
                out += QStringLiteral("datetime('now','localtime')");
                i = c;
                continue;
            }
            if (call && isWord(tok, "unix_timestamp")) {
                // unix_timestamp(getdate()) becomes
                // CAST(strftime('%s',datetime('now','localtime')) AS INTEGER). The cast is needed
                // because strftime returns text, and SQLite sorts any text after any number.
                out += QStringLiteral("CAST(strftime('%s',");
                closers[match[nx]] = QStringLiteral(") AS INTEGER)");
                i = nx;
                continue;
            }
            if (call && isWord(tok, "convert")) {
                const qsizetype close = match[nx];
                qsizetype comma = -1;
                int depth = 0;
                // Finds the comma between type and value. Depth is counted because a type can hold
                // a comma of its own, as decimal(10,2) does.
                for (qsizetype k = nx + 1; k < close; ++k) {
                    if (isSymbol(t[k], "("))
                        ++depth;
                    else if (isSymbol(t[k], ")"))
                        --depth;
                    else if (depth == 0 && isSymbol(t[k], ",")) {
                        comma = k;
                        break;
                    }
                }
                const qsizetype type = nextSig(t, nx + 1);
                if (comma < 0 || type >= comma || t[type].kind != Token::Word)
                    throw refused(sql, QStringLiteral("convert 需要类型和值"));
                const bool text = isCharType(t[type].text);
                out += QStringLiteral("CAST(");
                // The type comes first in convert but last in CAST, so it waits for the closing
                // parenthesis: convert(nvarchar(20), x) becomes CAST( x AS TEXT). Types that are
                // not character types become INTEGER.
                closers[close] = text ? QStringLiteral(" AS TEXT)") : QStringLiteral(" AS INTEGER)");
                textResult[close] = text;
                i = comma;
                continue;
            }
            if (call && isWord(tok, "cast")) {
                // The call itself stays as it is; what matters is the note for a "+" that may
                // follow the closing parenthesis.
                textResult[match[nx]] = castsToText(t, nx, match[nx]);
                out += tok.text;
                continue;
            }
            if (call && isWord(tok, "len")) {
                out += QStringLiteral("length");
                continue;
            }
            if (call && isWord(tok, "isnull")) {
                out += QStringLiteral("ifnull");
                continue;
            }
            if (isWord(tok, "@@identity")) {
                // Has to be tested before the general "@" rule below, which refuses every other
                // variable. It yields the new row's id where the table's key is an INTEGER PRIMARY
                // KEY.
                out += QStringLiteral("last_insert_rowid()");
                continue;
            }
            if (tok.text.startsWith(QLatin1Char('@')))
                throw refused(sql, QStringLiteral("不支持变量"));
            if (tok.text.startsWith(QLatin1Char('#'))) {
                // a temporary table: SQLite finds the quoted name in its temp schema first
                out += QLatin1Char('"') + tok.text + QLatin1Char('"');
                continue;
            }
            out += tok.text;
            continue;
        }
        if (isSymbol(tok, "(")) {
            const qsizetype inner = nextSig(t, i + 1);
            // Covers both "with (nolock)", whose first word was dropped above, and the short form
            // "Users (nolock)". The hint must be alone in the parentheses, so a longer list is not
            // cut.
            if (inner < t.size() && isWord(t[inner], "nolock") && nextSig(t, inner + 1) == match[i]) {
                i = match[i];
                continue;
            }
            out += tok.text;
            continue;
        }
        if (isSymbol(tok, ")")) {
            out += closers[i].isEmpty() ? tok.text : closers[i];
            continue;
        }
        if (isSymbol(tok, "+")) {
            // T-SQL joins strings with "+", but in SQLite "+" is arithmetic and 'a'+'b' gives 0.
            // The column types are unknown here, so the two neighbours decide: a string literal,
            // or a cast or convert to a character type, turns the operator into "||". In '%' +
            // name + '%' the first plus has text on its left and the second on its right, so both
            // change; a + b keeps its plus.
            const qsizetype p = prevSig(t, i - 1);
            const qsizetype nx = nextSig(t, i + 1);
            const bool leftText = p >= 0 && (t[p].kind == Token::Text || (isSymbol(t[p], ")") && textResult[p]));
            bool rightText = nx < t.size() && t[nx].kind == Token::Text;
            if (!rightText && nx + 1 < t.size() && t[nx].text == QLatin1String("N") && t[nx + 1].kind == Token::Text)
                rightText = true;
            // The right operand has not been through the loop yet, so its result type is not noted
            // in textResult and must be worked out by looking ahead.
            if (!rightText && nx < t.size() && (isWord(t[nx], "cast") || isWord(t[nx], "convert"))) {
                const qsizetype open = nextSig(t, nx + 1);
                if (open < t.size() && isSymbol(t[open], "(")) {
                    if (isWord(t[nx], "cast")) {
                        rightText = castsToText(t, open, match[open]);
                    } else {
                        const qsizetype type = nextSig(t, open + 1);
                        rightText = type < t.size() && isCharType(t[type].text);
                    }
                }
            }
            out += (leftText || rightText) ? QStringLiteral("||") : tok.text;
            continue;
        }
        out += tok.text;
    }
    if (!limit.isEmpty())
        out += QStringLiteral(" LIMIT ") + limit;
    return out;
}

// The gate for plain statements: only select, insert, update and delete pass, and blank input
// gives an empty string. The condition of "if exists" goes through it as well.
QString translateStatement(const Tokens& t, const QString& sql)
{
    const qsizetype first = nextSig(t, 0);
    if (first >= t.size())
        return QString();
    if (!(isWord(t[first], "select") || isWord(t[first], "insert") || isWord(t[first], "update")
          || isWord(t[first], "delete")))
        throw refused(sql, QStringLiteral("无法识别的语句"));
    return translateFragment(t, sql);
}

Step sqlStep(const QString& text)
{
    Step s;
    s.kind = Step::Sql;
    s.sql = text;
    return s;
}

Step plainStep(const Tokens& t, const QString& sql)
{
    return sqlStep(translateStatement(t, sql));
}

// Index of the first token at parenthesis depth 0 from `from` on that is the
// word `w`, or t.size().
qsizetype findWord(const Tokens& t, qsizetype from, const char* w)
{
    // A start at or beyond the end simply returns t.size(). Callers can therefore chain several
    // searches and test the results once afterwards.
    int depth = 0;
    for (qsizetype i = from; i < t.size(); ++i) {
        if (isSymbol(t[i], "("))
            ++depth;
        else if (isSymbol(t[i], ")"))
            --depth;
        else if (depth == 0 && isWord(t[i], w))
            return i;
    }
    return t.size();
}

bool isTempName(const Token& t)
{
    return t.kind == Token::Word && t.text.startsWith(QLatin1Char('#')) && t.text.size() > 1;
}

QString quotedTemp(const Token& t)
{
    // "#" cannot stand in a bare SQLite identifier. The rewriter quotes temporary names the same
    // way, so both spellings meet the same table.
    return QLatin1Char('"') + t.text + QLatin1Char('"');
}

// "create table #name (columns)" and "drop table [if exists] #name": only
// temporary tables; they live until the end of the request.
Step tableStep(const Tokens& t, qsizetype first, const QString& sql)
{
    const bool create = isWord(t[first], "create");
    qsizetype k = nextSig(t, first + 1);
    if (k >= t.size() || !isWord(t[k], "table"))
        throw refused(sql, QStringLiteral("无法识别的语句"));
    k = nextSig(t, k + 1);
    if (!create && k < t.size() && isWord(t[k], "if")) {
        const qsizetype e = nextSig(t, k + 1);
        if (e >= t.size() || !isWord(t[e], "exists"))
            throw refused(sql, QStringLiteral("无法识别的语句"));
        k = nextSig(t, e + 1);
    }
    if (k >= t.size() || !isTempName(t[k]))
        throw refused(sql, QStringLiteral("只支持临时表"));
    if (!create) {
        if (nextSig(t, k + 1) < t.size())
            throw refused(sql, QStringLiteral("drop table 只删除一个临时表"));
        // "if exists" is always written, so dropping a temporary table that is not there is no
        // error, whether or not the batch said so.
        return sqlStep(QStringLiteral("drop table if exists ") + quotedTemp(t[k]));
    }
    const qsizetype open = nextSig(t, k + 1);
    if (open >= t.size() || !isSymbol(t[open], "("))
        throw refused(sql, QStringLiteral("create table 需要列定义"));
    return sqlStep(QStringLiteral("create temp table ") + quotedTemp(t[k]) + QLatin1Char(' ')
                   + translateFragment(t.mid(open), sql));
}

// "if object_id('name') is [not] null statement": whether a table exists,
// decided by the stand-in like "if exists".
Step objectIdStep(const Tokens& t, qsizetype at, const QString& sql)
{
    // Each lookup falls back to t.size() once the tokens run out, so testing close first in the
    // condition below protects all the indexing after it.
    const qsizetype open = nextSig(t, at + 1);
    const qsizetype name = open < t.size() ? nextSig(t, open + 1) : t.size();
    const qsizetype close = name < t.size() ? nextSig(t, name + 1) : t.size();
    if (close >= t.size() || !isSymbol(t[open], "(") || t[name].kind != Token::Text || !isSymbol(t[close], ")"))
        throw refused(sql, QStringLiteral("OBJECT_ID 需要一个名称"));
    qsizetype k = nextSig(t, close + 1);
    if (k >= t.size() || !isWord(t[k], "is"))
        throw refused(sql, QStringLiteral("OBJECT_ID 只能与 is [not] null 比较"));
    k = nextSig(t, k + 1);
    Step s;
    s.kind = Step::IfExists;
    s.negate = true;   // "is null": the table does not exist
    if (k < t.size() && isWord(t[k], "not")) {
        s.negate = false;
        k = nextSig(t, k + 1);
    }
    if (k >= t.size() || !isWord(t[k], "null"))
        throw refused(sql, QStringLiteral("OBJECT_ID 只能与 is [not] null 比较"));
    // "tempdb.dbo.#x", "dbo.x", "x": the last part names the table
    QString object = t[name].text.mid(1, t[name].text.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'"));
    // Without a dot lastIndexOf gives -1 and the cut starts at 0, which keeps the whole name.
    // 'tempdb..#x' leaves "#x", which is looked up in the temp schema; 'dbo.Users' leaves "Users",
    // looked up in the main one.
    object = object.mid(object.lastIndexOf(QLatin1Char('.')) + 1);
    const QString master = object.startsWith(QLatin1Char('#')) ? QStringLiteral("sqlite_temp_master")
                                                                 : QStringLiteral("sqlite_master");
    // The name had its doubled quotes reduced above, so they are doubled again before it goes back
    // into a literal.
    s.sql = QStringLiteral("select 1 from %1 where type='table' and name='%2' collate nocase")
                .arg(master, QString(object).replace(QLatin1Char('\''), QStringLiteral("''")));
    const qsizetype elseAt = findWord(t, k + 1, "else");
    // findWord gives t.size() when there is no else, so the slice then runs to the end.
    const Tokens thenPart = t.mid(k + 1, elseAt - k - 1);
    if (nextSig(thenPart, 0) >= thenPart.size())
        throw refused(sql, QStringLiteral("if 后缺少语句"));
    s.thenSteps = translateTokens(thenPart, sql);
    if (elseAt < t.size())
        s.elseSteps = translateTokens(t.mid(elseAt + 1), sql);
    return s;
}

// A table reference "name [as] alias" or "name": the translated name and the alias.
std::pair<QString, QString> tableAndAlias(const Tokens& t, const QString& sql)
{
    // Holds the positions of the tokens that are not space. "dbo.Users as t" has five of them,
    // three used by the name, and gives the pair Users and t.
    QList<qsizetype> sig;
    for (qsizetype i = nextSig(t, 0); i < t.size(); i = nextSig(t, i + 1))
        sig << i;
    // "dbo" "." "name" counts as one name
    qsizetype nameEnd = sig.isEmpty() ? -1 : sig.first();
    int used = 1;
    if (sig.size() >= 3 && isWord(t[sig[0]], "dbo") && isSymbol(t[sig[1]], ".")) {
        nameEnd = sig[2];
        used = 3;
    }
    if (nameEnd < 0)
        throw refused(sql, QStringLiteral("MERGE 缺少表名"));
    const QString name = translateFragment(t.mid(0, nameEnd + 1), sql).trimmed();
    // Without an alias the name stands in for it, so the statements built later can always write
    // "name as alias".
    QString alias = name;
    if (sig.size() > used) {
        qsizetype a = sig[used];
        if (isWord(t[a], "as") && sig.size() > used + 1)
            a = sig[used + 1];
        // The alias must be the last token. This also refuses a source such as "(select ...) s",
        // whose opening parenthesis was taken for the name.
        if (t[a].kind != Token::Word || sig.last() != a)
            throw refused(sql, QStringLiteral("MERGE 的表名后只能跟别名"));
        alias = t[a].text;
    }
    return {name, alias};
}

// "merge [into] target [as] t using source [as] s on condition
//    when matched then update set ... when not matched [by target] then insert (...) values (...)"
// becomes an update from the source and an insert of the source rows that have no match.
QList<Step> mergeSteps(const Tokens& t, qsizetype first, const QString& sql)
{
    qsizetype from = nextSig(t, first + 1);
    if (from < t.size() && isWord(t[from], "into"))
        from = from + 1;
    const qsizetype using_ = findWord(t, from, "using");
    const qsizetype on = findWord(t, using_, "on");
    const qsizetype when = findWord(t, on, "when");
    // A missing word makes its search, and those that start from it, return t.size(), so one test
    // here covers every combination. It also guarantees that the slices below have no negative
    // length.
    if (using_ >= t.size() || on >= t.size() || when >= t.size())
        throw refused(sql, QStringLiteral("MERGE 需要 using、on 和 when"));
    const auto [target, targetAlias] = tableAndAlias(t.mid(from, using_ - from), sql);
    const auto [source, sourceAlias] = tableAndAlias(t.mid(using_ + 1, on - using_ - 1), sql);
    const QString condition = translateFragment(t.mid(on + 1, when - on - 1), sql).trimmed();

    QString update;
    QString insert;
    // Each round handles one clause, which reaches to the next "when" outside parentheses or to
    // the end. The tests against nextWhen keep a short clause from reading words of the following
    // one.
    for (qsizetype w = when; w < t.size();) {
        const qsizetype nextWhen = findWord(t, w + 1, "when");
        qsizetype k = nextSig(t, w + 1);
        const bool notMatched = k < t.size() && isWord(t[k], "not");
        if (notMatched)
            k = nextSig(t, k + 1);
        if (k >= nextWhen || !isWord(t[k], "matched"))
            throw refused(sql, QStringLiteral("MERGE 的 when 子句无法识别"));
        k = nextSig(t, k + 1);
        if (notMatched && k < nextWhen && isWord(t[k], "by")) {
            const qsizetype by = nextSig(t, k + 1);
            if (by >= nextWhen || !isWord(t[by], "target"))
                throw refused(sql, QStringLiteral("只支持 when not matched [by target]"));
            k = nextSig(t, by + 1);
        }
        if (k >= nextWhen || !isWord(t[k], "then"))
            throw refused(sql, QStringLiteral("MERGE 的 when 子句只支持 then"));
        k = nextSig(t, k + 1);
        if (!notMatched) {
            const qsizetype set = k < nextWhen ? nextSig(t, k + 1) : nextWhen;
            if (k >= nextWhen || !isWord(t[k], "update") || set >= nextWhen || !isWord(t[set], "set"))
                throw refused(sql, QStringLiteral("when matched 只支持 update set"));
            // SQLite names the updated columns without the table's alias
            Tokens assignments;
            // True while the loop is left of an "=", and only there is the target's alias removed.
            // "t.name=s.name, t.n=t.n+1" becomes "name=s.name, n=t.n+1". Commas and equals signs
            // inside parentheses belong to function calls and do not switch sides.
            bool lhs = true;
            int depth = 0;
            for (qsizetype i = set + 1; i < nextWhen; ++i) {
                if (isSymbol(t[i], "("))
                    ++depth;
                else if (isSymbol(t[i], ")"))
                    --depth;
                else if (depth == 0 && isSymbol(t[i], ","))
                    lhs = true;
                else if (depth == 0 && isSymbol(t[i], "="))
                    lhs = false;
                if (lhs && t[i].kind == Token::Word
                    && t[i].text.compare(targetAlias, Qt::CaseInsensitive) == 0) {
                    const qsizetype dot = nextSig(t, i + 1);
                    if (dot < nextWhen && isSymbol(t[dot], ".")) {
                        i = dot;
                        continue;
                    }
                }
                assignments << t[i];
            }
            // For target Users as t and source #s as s this gives: update Users as t set n=s.n
            // from "#s" as s where t.id=s.id.
            update = QStringLiteral("update %1 as %2 set %3 from %4 as %5 where %6")
                         .arg(target, targetAlias, translateFragment(assignments, sql).trimmed(), source,
                              sourceAlias, condition);
        } else {
            const qsizetype cols = k < nextWhen ? nextSig(t, k + 1) : nextWhen;
            if (k >= nextWhen || !isWord(t[k], "insert") || cols >= nextWhen || !isSymbol(t[cols], "("))
                throw refused(sql, QStringLiteral("when not matched 只支持 insert (...) values (...)"));
            // The slice starts at token 0, so its indexes agree with those of t.
            const QList<qsizetype> match = matchParens(t.mid(0, nextWhen), sql);
            const qsizetype values = nextSig(t, match[cols] + 1);
            const qsizetype open = values < nextWhen ? nextSig(t, values + 1) : nextWhen;
            if (values >= nextWhen || !isWord(t[values], "values") || open >= nextWhen || !isSymbol(t[open], "(")
                || nextSig(t, match[open] + 1) < nextWhen)
                throw refused(sql, QStringLiteral("when not matched 只支持 insert (...) values (...)"));
            // The values of the clause become a select list, because they refer to columns of the
            // source. The subquery gives the target its alias back, so the same condition text
            // works there and keeps just the source rows without a partner.
            insert = QStringLiteral("insert into %1 %2 select %3 from %4 as %5 where not exists "
                                    "(select 1 from %1 as %6 where %7)")
                         .arg(target, translateFragment(t.mid(cols, match[cols] - cols + 1), sql).trimmed(),
                              translateFragment(t.mid(open + 1, match[open] - open - 1), sql).trimmed(), source,
                              sourceAlias, targetAlias, condition);
        }
        w = nextWhen;
    }
    QList<Step> steps;
    // The update must run before the insert. The other way round, the rows just inserted would
    // match the condition and be updated as well, while MERGE treats each of them once.
    if (!update.isEmpty())
        steps << sqlStep(update);
    if (!insert.isEmpty())
        steps << sqlStep(insert);
    return steps;
}

// Gives the value of a constant: 'O''Brien' becomes O'Brien, and a number is returned as written.
QString unquote(const Token& t)
{
    if (t.kind == Token::Text)
        return t.text.mid(1, t.text.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'"));
    return t.text;
}

// The tokens must contain at least one that is not space, since t[first] is read without a bounds
// check; the splitter does not pass on blank pieces. Words that match no branch end in plainStep,
// which refuses anything but the four basic statements.
QList<Step> statementSteps(const Tokens& t, const QString& sql)
{
    const qsizetype first = nextSig(t, 0);
    if (isWord(t[first], "create") || isWord(t[first], "drop"))
        return {tableStep(t, first, sql)};
    if (isWord(t[first], "merge"))
        return mergeSteps(t, first, sql);
    if (isWord(t[first], "if")) {
        qsizetype k = nextSig(t, first + 1);
        if (k < t.size() && isWord(t[k], "object_id"))
            return {objectIdStep(t, k, sql)};
        // "if not exists(select ...) insert ... else update ..." gives one step: the select in
        // sql, negate set, the insert in thenSteps and the update in elseSteps. The choice can
        // only be made when the step is run, because it depends on the data.
        Step s;
        s.kind = Step::IfExists;
        if (k < t.size() && isWord(t[k], "not")) {
            s.negate = true;
            k = nextSig(t, k + 1);
        }
        if (k >= t.size() || !isWord(t[k], "exists"))
            throw refused(sql, QStringLiteral("只支持 if [not] exists(...)"));
        const qsizetype open = nextSig(t, k + 1);
        if (open >= t.size() || !isSymbol(t[open], "("))
            throw refused(sql, QStringLiteral("exists 后需要括号"));
        const QList<qsizetype> match = matchParens(t, sql);
        const qsizetype close = match[open];
        const Tokens condition = t.mid(open + 1, close - open - 1);
        s.sql = translateStatement(condition, sql);
        qsizetype elseAt = -1;
        int depth = 0;
        for (qsizetype i = close + 1; i < t.size(); ++i) {
            if (isSymbol(t[i], "("))
                ++depth;
            else if (isSymbol(t[i], ")"))
                --depth;
            else if (depth == 0 && isWord(t[i], "else")) {
                elseAt = i;
                break;
            }
        }
        const Tokens thenPart = t.mid(close + 1, (elseAt < 0 ? t.size() : elseAt) - close - 1);
        if (nextSig(thenPart, 0) >= thenPart.size())
            throw refused(sql, QStringLiteral("if 后缺少语句"));
        s.thenSteps = translateTokens(thenPart, sql);
        if (elseAt >= 0)
            s.elseSteps = translateTokens(t.mid(elseAt + 1), sql);
        return {s};
    }
    if (isWord(t[first], "exec") || isWord(t[first], "execute")) {
        Step s;
        s.kind = Step::Procedure;
        qsizetype k = nextSig(t, first + 1);
        if (k < t.size() && isWord(t[k], "dbo")) {
            k = nextSig(t, k + 1);
            if (k >= t.size() || !isSymbol(t[k], "."))
                throw refused(sql, QStringLiteral("存储过程名称错误"));
            k = nextSig(t, k + 1);
        }
        if (k >= t.size() || t[k].kind != Token::Word)
            throw refused(sql, QStringLiteral("缺少存储过程名称"));
        // Lower case, so whoever looks the procedure up need not care how the batch spelled it.
        s.procedure = t[k].text.toLower();
        // Alternates between expecting a value and expecting a comma. "exec p 'a', -5" collects
        // "a" and then "-5", the minus being remembered until its number arrives. A variable or a
        // named argument such as @x=1 fits neither state and is refused.
        bool wantValue = true;
        bool negative = false;
        for (qsizetype i = nextSig(t, k + 1); i < t.size(); i = nextSig(t, i + 1)) {
            if (wantValue && isSymbol(t[i], "-")) {
                negative = true;
                continue;
            }
            if (wantValue && (t[i].kind == Token::Text || t[i].kind == Token::Number
                              || (t[i].text == QLatin1String("N") && i + 1 < t.size() && t[i + 1].kind == Token::Text))) {
                if (t[i].kind == Token::Word)
                    ++i;
                s.arguments.append((negative ? QStringLiteral("-") : QString()) + unquote(t[i]));
                negative = false;
                wantValue = false;
            } else if (!wantValue && isSymbol(t[i], ",")) {
                wantValue = true;
            } else {
                throw refused(sql, QStringLiteral("存储过程参数只能是常量"));
            }
        }
        // Still waiting for a value after at least one argument means a trailing comma. With no
        // arguments at all the flag is also set, but that is a valid call.
        if (wantValue && !s.arguments.isEmpty())
            throw refused(sql, QStringLiteral("存储过程参数不完整"));
        return {s};
    }
    return {plainStep(t, sql)};
}

// "set xact_abort on", "begin tran[saction]", "commit [tran[saction]]": the stand-in
// runs every batch of command 2 in one transaction already, so these change nothing.
bool transactionControl(const Tokens& t)
{
    QStringList words;
    for (const Token& k : t)
        if (k.kind != Token::Space)
            words.append(k.text.toLower());
    // Joining with single spaces makes the comparison independent of case, line breaks and
    // comments.
    const QString s = words.join(QLatin1Char(' '));
    return s == QLatin1String("set xact_abort on") || s == QLatin1String("begin tran")
           || s == QLatin1String("begin transaction") || s == QLatin1String("commit")
           || s == QLatin1String("commit tran") || s == QLatin1String("commit transaction");
}

QList<Step> translateTokens(const Tokens& t, const QString& sql)
{
    QList<Step> steps;
    qsizetype start = 0;
    int depth = 0;
    qsizetype i = 0;
    // Handles the tokens from start up to, but not including, end. Blank pieces, as in ";;" or
    // after a final semicolon, and transaction words produce no step.
    auto flush = [&](qsizetype end) {
        const Tokens part = t.mid(start, end - start);
        if (nextSig(part, 0) < part.size() && !transactionControl(part))
            steps.append(statementSteps(part, sql));
        start = end + 1;
    };
    // An "if" statement owns the rest of its piece (both branches); ";" still ends it.
    for (; i < t.size(); ++i) {
        // Semicolons inside strings never show up here, since a string is a single token.
        if (isSymbol(t[i], "("))
            ++depth;
        else if (isSymbol(t[i], ")"))
            --depth;
        else if (depth == 0 && isSymbol(t[i], ";"))
            flush(i);
    }
    // The last statement usually has no semicolon after it.
    flush(t.size());
    return steps;
}

} // namespace

// The whole batch is translated before anything is returned, so an Error in the third statement
// means the caller gets none of the first two. A batch left without steps, such as an empty one or
// a lone "begin tran", is refused, so a returned list has at least one entry.
QList<Step> TranslateBatch(const QString& tsql)
{
    const QList<Step> steps = translateTokens(tokenize(tsql), tsql);
    if (steps.isEmpty())
        throw refused(tsql, QStringLiteral("空语句"));
    return steps;
}

} // namespace tulvex::peer
