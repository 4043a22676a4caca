// The /trust page in English and Russian.
#include <string>

#include "trust/trust.hpp"

namespace nookery::trust {
namespace {

// All the wording of the page in one language. The strings are HTML already and Page inserts them
// without escaping, so a literal ampersand has to be written as a reference here.
struct Texts {
  const char* lang;
  const char* title;
  const char* intro;
  const char* scan;
  const char* fingerprint;
  const char* android;
  // Page fills each placeholder only in the field that is meant to have it; {crt} written into
  // appleSteps, for example, would be shown to the reader as it stands.
  const char* androidSteps;  // list items; {crt} is the certificate's link
  const char* apple;
  const char* appleSteps;  // {profile} is the profile's link
  const char* desktop;
  const char* desktopSteps;
  const char* then;  // {https} is the secure address
  // Goes into the ?lang= link and its hreflang, so it has to be a code that PickLang accepts: "en"
  // or "ru".
  const char* other;
  const char* otherLang;
};

// Initialised by position. Every field is a const char*, so a string added, dropped or swapped
// here still compiles but shifts the texts after it; a new field needs its string at the same
// place in both tables.
constexpr Texts kEn = {
    "en",
    "Trust this Nookery",
    "A phone opens Nookery at its secure address, with the camera, the offline copy and installing, once it "
    "trusts the household's own certificate authority (CA). Do this once on each device.",
    "To open this page on a phone, scan the code:",
    "The CA's SHA-256 fingerprint (compare it with the one <code>make run</code> printed):",
    "Android",
    "<li>Download the certificate: {crt}.</li>"
    "<li>Open Settings → Security → More security settings → Encryption &amp; credentials → Install a "
    "certificate → "
    "CA certificate, and choose the downloaded file.</li>"
    "<li>Compare the fingerprint shown with the one above.</li>",
    "iPhone and iPad",
    "<li>Open {profile} in Safari and allow the download.</li>"
    "<li>Open Settings → General → VPN &amp; Device Management, choose the Nookery profile and install "
    "it.</li>"
    "<li>Open Settings → General → About → Certificate Trust Settings and switch on full trust for the "
    "Nookery "
    "CA.</li>",
    "Desktop browsers",
    "<li>Firefox: Settings → Privacy &amp; Security → Certificates → View Certificates → Authorities → "
    "Import; "
    "choose {crt} and tick “Trust this CA to identify websites”.</li>"
    "<li>Chrome and Edge on Linux: Settings → Privacy and security → Security → Manage certificates → "
    "Authorities → Import.</li>"
    "<li>Windows: open {crt} and install it into “Trusted Root Certification Authorities”. macOS: open it in "
    "Keychain Access and set it to “Always Trust”.</li>",
    "Then open the secure address: {https}",
    "ru",
    "По-русски",
};

// Keeps the same placeholders in the same fields as kEn, including {crt} twice in the desktop
// steps. The names in braces are not translated, since Fill looks for them literally.
constexpr Texts kRu = {
    "ru",
    "Доверие к этому Nookery",
    "Телефон открывает Nookery по защищённому адресу — с камерой, копией для работы без связи и установкой "
    "на "
    "экран — когда доверяет собственному центру сертификации (ЦС) вашего дома. Это делается один раз на "
    "каждом "
    "устройстве.",
    "Чтобы открыть эту страницу на телефоне, наведите на код камеру:",
    "Отпечаток SHA-256 центра сертификации (сравните с тем, что вывел <code>make run</code>):",
    "Android",
    "<li>Скачайте сертификат: {crt}.</li>"
    "<li>Откройте «Настройки» → «Безопасность» → «Другие настройки безопасности» → «Шифрование и учётные "
    "данные» → "
    "«Установить сертификат» → «Сертификат ЦС» и выберите скачанный файл.</li>"
    "<li>Сравните показанный отпечаток с отпечатком выше.</li>",
    "iPhone и iPad",
    "<li>Откройте {profile} в Safari и разрешите загрузку.</li>"
    "<li>Откройте «Настройки» → «Основные» → «VPN и управление устройством», выберите профиль Nookery и "
    "установите его.</li>"
    "<li>Откройте «Настройки» → «Основные» → «Об этом устройстве» → «Доверие сертификатам» и включите полное "
    "доверие для ЦС Nookery.</li>",
    "Браузеры на компьютере",
    "<li>Firefox: «Настройки» → «Приватность и защита» → «Сертификаты» → «Просмотр сертификатов» → «Центры "
    "сертификации» → «Импортировать»; выберите {crt} и отметьте «Доверять при идентификации веб-сайтов».</li>"
    "<li>Chrome и Edge в Linux: «Настройки» → «Конфиденциальность и безопасность» → «Безопасность» → "
    "«Настроить сертификаты» → «Центры сертификации» → «Импорт».</li>"
    "<li>Windows: откройте {crt} и установите его в «Доверенные корневые центры сертификации». macOS: "
    "откройте "
    "его в «Связке ключей» и выберите «Всегда доверять».</li>",
    "Затем откройте защищённый адрес: {https}",
    "en",
    "In English",
};


// Replaces every occurrence of {name}. The value goes in as it is, so the caller escapes it first
// when it comes from outside.
std::string Fill(std::string text, std::string_view name, const std::string& value) {
  const std::string key = "{" + std::string(name) + "}";
  // The search resumes behind the inserted value, so a value that contains the placeholder is not
  // expanded again and the loop ends. In "get {crt}!" the key is found at 4; with a value of 3
  // characters the next search starts at 7.
  for (auto i = text.find(key); i != std::string::npos; i = text.find(key, i + value.size()))
    text.replace(i, key.size(), value);
  return text;
}

// break-all lets the long fingerprint and address wrap on a narrow screen instead of widening the
// page.
constexpr const char* kStyle =
    "body{font:16px/1.5 system-ui,sans-serif;max-width:40em;margin:1em auto;padding:0 1em;color:#222}"
    "code{word-break:break-all}.qr{text-align:center}.qr p{margin:0}h2{margin-top:1.5em}";

}  // namespace

// Reads the input once and writes to a separate string, so the ampersands it produces are not
// escaped a second time. Text that is already escaped does change: it must be applied exactly
// once. The bytes of multi-byte UTF-8 characters match no case and pass through unchanged.
std::string EscapeMarkup(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        // The numeric form is understood by HTML and XML alike; this function serves both the page
        // and the iOS profile.
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Builds the page from top to bottom. Values from files and at are escaped where they are
// inserted; the strings of Texts and the two download links are constants and go in raw. A part
// whose address is empty is left out whole.
std::string Page(const Files& files, Lang lang, const PageAddresses& at) {
  const Texts& t = lang == Lang::Ru ? kRu : kEn;
  // These paths must match the routes that Register adds.
  const std::string crt = "<a href=\"/trust/nookery-ca.crt\" download>nookery-ca.crt</a>";
  const std::string profile = "<a href=\"/trust/nookery.mobileconfig\">nookery.mobileconfig</a>";
  // The std::string at the start makes each + a string concatenation; two const char* operands
  // cannot be added.
  std::string html = std::string("<!doctype html>\n<html lang=\"") + t.lang +
                     "\"><head><meta charset=\"utf-8\">" +
                     "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>" +
                     t.title + "</title><style>" + kStyle + "</style></head><body>\n";
  // The link carries an explicit lang, which PickLang puts before the browser's own languages, so
  // the choice works on any device.
  html += std::string("<p><a href=\"/trust?lang=") + t.other + "\" hreflang=\"" + t.other + "\">" +
          t.otherLang + "</a></p>\n";
  html += std::string("<h1>") + t.title + "</h1>\n<p>" + t.intro + "</p>\n";
  // QrSvg returns markup and is not escaped, while the readable address below it is. If the
  // encoder gives nothing, that address still appears.
  if (!at.self.empty()) {
    html += std::string("<div class=\"qr\"><p>") + t.scan + "</p>" + QrSvg(at.self) + "<p><code>" +
            EscapeMarkup(at.self) + "</code></p></div>\n";
  }
  html += std::string("<p>") + t.fingerprint + "<br><code id=\"fingerprint\">" + EscapeMarkup(files.fingerprint) +
          "</code></p>\n";
  html += std::string("<h2>") + t.android + "</h2>\n<ol>" + Fill(t.androidSteps, "crt", crt) + "</ol>\n";
  html += std::string("<h2>") + t.apple + "</h2>\n<ol>" + Fill(t.appleSteps, "profile", profile) + "</ol>\n";
  html += std::string("<h2>") + t.desktop + "</h2>\n<ul>" + Fill(t.desktopSteps, "crt", crt) + "</ul>\n";
  // Without a secure address the sentence is dropped, so a bare {https} never reaches the reader.
  // The address is escaped both as attribute and as text.
  if (!at.https.empty()) {
    const std::string link = "<a href=\"" + EscapeMarkup(at.https) + "\">" + EscapeMarkup(at.https) + "</a>";
    html += "<p>" + Fill(t.then, "https", link) + "</p>\n";
  }
  html += "</body></html>\n";
  return html;
}

}  // namespace nookery::trust
