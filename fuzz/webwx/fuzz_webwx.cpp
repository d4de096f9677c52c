// libFuzzer target: what the client reads of the web-chat service's replies. The first
// input byte picks the reader, the rest is the reply:
//   0  the login replies: QR uuid, login poll code, redirect address, sync check, base response
//   1  the redirect reply's session keys
//   2  the init reply: session values and the chats of the contact tree
//   3  a page of the contact list, added to the contact tree, then its names resolved
//   4  the redaction of session keys from a text shown to the operator
#include "webwx/WebContacts.h"
#include "webwx/WebSession.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    using namespace tulvex;
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    switch (data[0] % 5) {
    case 0: {
        bool found = false;
        (void)UuidOf(reply);
        (void)LoginCodeOf(reply, &found);
        (void)RedirectUriOf(reply);
        (void)SyncRetcodeOf(reply);
        bool ok = false;
        (void)BaseResponseRet(reply, &ok);
        break;
    }
    case 1: {
        WebSession s;
        (void)TakeRedirectKeys(reply, &s);
        break;
    }
    case 2: {
        WebSession s;
        (void)TakeInitReply(reply, &s);
        WebContactTree tree;
        tree.addChats(reply);
        (void)tree.csvLines();
        break;
    }
    case 3: {
        const WebContactPage page = ReadContactPage(reply);
        WebSession s;
        WebContactTree tree;
        tree.addMembers(page.members, &s);
        for (int g = 0; g < 3; ++g) {
            (void)tree.groupCaption(g);
            for (const TZIZevi& c : tree.children(g)) {
                QString refusal;
                (void)tree.resolve(c.NickName, &refusal);
                (void)tree.setRemark(c.UserName, c.NickName);
            }
        }
        (void)tree.csvLines();
        break;
    }
    case 4:
        (void)RedactSession(reply);
        break;
    }
    return 0;
}
