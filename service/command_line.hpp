// The command line of korvalt-service.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "service/reference_service.hpp"

namespace korvalt::service {

// Has no trailing newline: main adds one before an error message, while HELP brings its own line
// breaks.
inline constexpr const char* USAGE =
    "usage : korvalt-service [-h] [--port PORT] [--host-name NOM] [--cert PEM --key PEM] "
    "[--auto-confirm] [--ratings FICHIER] [--releases DOSSIER] [--download-rate OCTETS]";

// Printed straight after USAGE, hence the two leading newlines: one ends the usage line, the other
// leaves a blank one. The options are told here as plain text, so a change in parse_command_line
// has to be repeated here and in USAGE.
inline constexpr const char* HELP =
    "\n\nService Korvalt de référence pour les essais locaux. Il écoute sur 127.0.0.1 "
    "seulement et écrit son origine seule sur une ligne dès qu’il est prêt.\n"
    "\n"
    "options :\n"
    "  -h, --help        Afficher cette aide et quitter\n"
    "  --port PORT       Port d’écoute (0, par défaut : un port libre)\n"
    "  --host-name NOM   Nom d’hôte écrit dans l’origine (par défaut 127.0.0.1) ;\n"
    "                    le service ne répond qu’aux requêtes adressées à ce nom,\n"
    "                    à 127.0.0.1 ou à localhost, avec son port\n"
    "  --cert PEM        Certificat du serveur, pour servir en HTTPS (avec --key)\n"
    "  --key PEM         Clé privée de ce certificat\n"
    "  --auto-confirm    Confirmer l’association dès l’ouverture de sa page\n"
    "  --ratings FICHIER Cotes servies : un tableau JSON de lignes de cote\n"
    "  --releases DOSSIER Versions publiées pour la mise à jour : paquets\n"
    "                    Korvalt-Sync-{version}-Windows-x64.msi\n"
    "  --download-rate OCTETS Paquets servis à ce débit, en octets par seconde\n"
    "                    (0, par défaut : sans limite), pour voir un téléchargement\n";

// A command line that cannot be run; its message is French and names the problem.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct CommandLine {
    // After parsing, main sets the connection-keeping limits in here, then moves the whole into
    // the service.
    ServiceOptions options;
    // When set, cert_file and key_file may be present one without the other, because the pairing
    // check is skipped; main prints the help and returns before using the options.
    bool help = false;
};

// `args` without the program name. Throws UsageError.
CommandLine parse_command_line(const std::vector<std::string>& args);

}  // namespace korvalt::service
