// post-form: sends a form with a POST request and prints the body of the reply.
//
//   post-form URL NAME=VALUE...
//   for example: post-form http://127.0.0.1:8080/comment 'name=Ann Smith' 'text=1 < 2'
//
// The fields go as application/x-www-form-urlencoded. A redirect that answers the POST is
// followed as browsers do (RFC 9110 section 15.4): after 301, 302 and 303 with a GET of the
// new place, after 307 and 308 with the same POST. A reply with an error status prints its
// status line and body on standard error and exits with 1.
#include <hostrix/core/IdException.h>
#include <hostrix/core/Streams.h>
#include <hostrix/http/IdHTTP.h>
#include <iostream>
#include <string>

using namespace hostrix;

// The form encoding of a name or a value: letters, digits and "*-._" stay, a space becomes
// "+", every other byte "%XX".
std::string FormEncode(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: post-form URL NAME=VALUE...\n";
        return 2;
    }
    std::string form;
    for (int i = 2; i < argc; ++i) {
        const std::string field = argv[i];
        const std::size_t equals = field.find('=');
        if (equals == std::string::npos) {
            std::cerr << "post-form: '" << field << "' is not NAME=VALUE\n";
            return 2;
        }
        form += (form.empty() ? "" : "&") + FormEncode(field.substr(0, equals)) + "=" +
                FormEncode(field.substr(equals + 1));
    }

    TIdHTTP http;
    http.ReadTimeout = 10000; // ms
    http.HandleRedirects = true;
    http.Request().ContentType = "application/x-www-form-urlencoded";
    http.OnRedirect = [&http](TComponent*, std::string&, int&, bool&, TIdHTTPMethod& method) {
        const int code = http.LastResponse().StatusCode;
        if (method == hmPost && code != 307 && code != 308) {
            method = hmGet; // the body stays behind, and so does its type
            http.Request().ContentType.clear();
        }
    };

    TStringStream body(form);
    TStringStream reply;
    try {
        http.PerformRequest(hmPost, argv[1], &body, &reply);
    } catch (const EIdHTTPProtocolException& e) {
        std::cerr << "post-form: " << e.Message() << '\n' << e.ReplyBody;
        return 1;
    } catch (const EIdException& e) {
        std::cerr << "post-form: " << e.Message() << '\n';
        return 1;
    }
    std::cout << reply.DataString();
    return 0;
}
