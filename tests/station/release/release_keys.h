#pragma once
// Keys and signatures for the tests of releases, made by OpenSSH's own ssh-keygen: a fresh key
// each run, and a signature of a file as a release engineer makes it.

#include "tests/support/temp_dir.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

inline bool run_ssh_keygen(const QStringList& arguments)
{
    QProcess keygen;
    keygen.start("ssh-keygen", arguments);
    keygen.closeWriteChannel();
    const bool ended = keygen.waitForFinished(60000);
    EXPECT_TRUE(ended && keygen.exitCode() == 0)
        << "ssh-keygen " << arguments.join(' ').toStdString() << ": "
        << keygen.readAllStandardError().toStdString();
    return ended && keygen.exitCode() == 0;
}

// A new key pair KEY and KEY.pub in `dir`: "ed25519", "rsa" or "ecdsa".
inline std::string make_key(const TempWorkDir& dir, const std::string& name,
                            const std::string& type = "ed25519")
{
    const std::string key = dir.path(name);
    QStringList arguments{"-q",   "-t", QString::fromStdString(type), "-N", "", "-C",
                          "test", "-f", QString::fromStdString(key)};
    if (type == "rsa")
        arguments << "-b"
                  << "2048";
    run_ssh_keygen(arguments);
    return key;
}

// Writes FILE.sig, made with `key` for `name_space`, over any older one.
inline void sign_file(const std::string& key, const std::string& file,
                      const std::string& name_space = "kestrin-release")
{
    std::remove((file + ".sig").c_str());
    run_ssh_keygen({"-Y", "sign", "-f", QString::fromStdString(key), "-n",
                    QString::fromStdString(name_space), QString::fromStdString(file)});
}

// "PRINCIPAL [OPTIONS] TYPE BASE64" for the key's public half.
inline std::string signer_line(const std::string& principal, const std::string& key,
                               const std::string& options = {})
{
    std::ifstream in(key + ".pub");
    std::string type, base64;
    in >> type >> base64;
    return principal + (options.empty() ? "" : " " + options) + " " + type + " " + base64 + "\n";
}
