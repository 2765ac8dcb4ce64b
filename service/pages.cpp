/*
 * Builds the service's French HTML pages as complete strings, each carrying its style sheet
 * inline. The page functions supply a title and a body fragment to layout, which escapes the title
 * but inserts the body as it stands. The body is therefore markup, and text from outside, here the
 * pairing code, has to go through html_escape before it is joined in.
 */
#include "service/pages.hpp"

namespace korvalt::service {
namespace {

// One layout for every page, in the program's own colours.
std::string layout(std::string_view title, std::string_view body) {
    std::string page;
    page += "<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>";
    // Callers pass the title as plain text, since it is escaped here and again for the heading; an
    // entity written in it would show literally.
    page += html_escape(title);
    page += " · Korvalt</title>\n";
    page +=
        "<style>\n"
        "body{margin:0;background:#15110f;color:#f4e8d5;font:16px/1.5 system-ui,sans-serif}\n"
        "main{max-width:40rem;margin:3rem auto;padding:2rem;background:#211914;"
        "border:1px solid #705131}\n"
        "h1{color:#edc382;font-size:1.6rem;margin-top:0}\n"
        "p,li{color:#f4e8d5}.muted{color:#c5b5a2}code{color:#edc382}\n"
        "button{background:#edc382;color:#15110f;border:1px solid #705131;padding:.6rem 1.4rem;"
        "font:inherit;font-weight:600;cursor:pointer}\n"
        "button:focus{outline:2px solid #f4e8d5;outline-offset:2px}\n"
        "</style>\n</head>\n<body>\n<main>\n";
    page += "<h1>";
    page += html_escape(title);
    page += "</h1>\n";
    // Inserted raw because it holds paragraphs and forms, whose tags would show as text if escaped
    // here. Callers end it with a newline so that the closing tag starts its own line.
    page += body;
    page += "</main>\n</body>\n</html>\n";
    return page;
}

}  // namespace

// Works in one pass, so the ampersands it writes are not escaped again: "a<b&c" becomes
// "a&lt;b&amp;c". The bytes of multi-byte UTF-8 characters match no case and pass through
// unchanged.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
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
            // Both quote marks are replaced so that the result can also stand inside a quoted
            // attribute value, as confirm_page needs.
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The page itself confirms nothing: pressing the button posts the code, held in a hidden field, to
// /pair/confirm.
std::string confirm_page(std::string_view code) {
    std::string body =
        "<p>Un ordinateur demande à synchroniser la sauvegarde de l’addon Korvalt avec votre "
        "compte.</p>\n"
        "<p class=\"muted\">Ne confirmez que si vous venez de lancer Korvalt Sync sur cet "
        "ordinateur.</p>\n"
        "<form method=\"post\" action=\"/pair/confirm\">\n"
        "<input type=\"hidden\" name=\"code\" value=\"";
    // A raw double quote here would end the attribute early. The browser undoes the escaping when
    // it reads the page, so the form sends back the code as it was given.
    body += html_escape(code);
    body +=
        "\">\n"
        "<button type=\"submit\">Confirmer l’association</button>\n"
        "</form>\n";
    return layout("Associer cet appareil", body);
}

std::string confirmed_page() {
    return layout("Appareil associé",
                  "<p>L’association est confirmée. Korvalt Sync synchronise désormais votre "
                  "sauvegarde.</p>\n"
                  "<p class=\"muted\">Vous pouvez fermer cette page et revenir à Korvalt "
                  "Sync.</p>\n");
}

// One text covers unknown, used and expired codes, so the caller need not tell them apart.
std::string unknown_code_page(std::string_view code) {
    std::string body = "<p>Le code d’association « <code>";
    body += html_escape(code);
    body +=
        "</code> » est inconnu, déjà utilisé ou expiré.</p>\n"
        "<p class=\"muted\">Relancez la connexion à Discord depuis Korvalt Sync pour obtenir un "
        "nouveau lien.</p>\n";
    return layout("Lien d’association introuvable", body);
}

// Separate from unknown_code_page, which would show empty quotation marks when there is no code to
// print.
std::string missing_code_page() {
    return layout("Lien d’association incomplet",
                  "<p>Ce lien ne porte pas de code d’association.</p>\n"
                  "<p class=\"muted\">Ouvrez le lien complet que Korvalt Sync a affiché.</p>\n");
}

// The body is fixed, so its entities are written by hand: bare angle brackets around "compte"
// would be read as a tag and vanish from the path. The 20 seconds and the file names are plain
// text tied to no constant, and have to be kept in step by hand.
std::string guide_page() {
    return layout(
        "Synchronisation",
        "<p>Korvalt Sync envoie la sauvegarde de l’addon Korvalt au service et écrit en retour "
        "les cotes en ligne, que l’addon affiche en jeu.</p>\n"
        "<h2>Associer l’ordinateur</h2>\n"
        "<p>Au premier lancement, Korvalt Sync ouvre une page d’association dans votre "
        "navigateur. Confirmez-la : l’ordinateur est alors relié à votre compte Discord. Chaque "
        "compte WoW de l’ordinateur s’associe séparément.</p>\n"
        "<h2>Quand la sauvegarde part-elle&#160;?</h2>\n"
        "<p>WoW n’écrit le fichier <code>Korvalt.lua</code> du dossier "
        "<code>WTF/Account/&lt;compte&gt;/SavedVariables</code> qu’à la déconnexion ou à la "
        "fermeture normale du jeu. Korvalt Sync l’envoie dès que le jeu a fini de l’écrire, "
        "puis vérifie les cotes toutes les 20 secondes.</p>\n"
        "<h2>Les cotes en jeu</h2>\n"
        "<p>Les cotes reçues sont écrites dans <code>Online.lua</code>, dans le dossier de "
        "l’addon <code>Interface/AddOns/Korvalt</code>. L’addon les lit au chargement : "
        "rechargez l’interface (<code>/reload</code>) ou reconnectez-vous pour les voir.</p>\n"
        "<h2>En cas de souci</h2>\n"
        "<ul>\n"
        "<li>« Appareil non associé » : relancez la connexion à Discord depuis Korvalt "
        "Sync.</li>\n"
        "<li>« En attente de la sauvegarde » : lancez le jeu une fois avec l’addon, puis "
        "déconnectez-vous.</li>\n"
        "<li>« Synchronisation en attente » : le service est injoignable ; Korvalt Sync "
        "réessaie tout seul.</li>\n"
        "</ul>\n");
}

}  // namespace korvalt::service
