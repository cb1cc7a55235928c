#include "app/mqtt_password.h"

#ifdef VANDREL_KEYCHAIN
#include <qt6keychain/keychain.h>

#include <QEventLoop>
#endif

namespace mqtt_password
{
namespace
{
#ifdef VANDREL_KEYCHAIN
const QString service = QStringLiteral("Vandrel MQTT");

// The keyring answers through the event loop; a job is waited for here, so
// the caller reads the answer as it asked.
void run(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    // Never the settings store in the clear.
    job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}
#endif
} // namespace

bool keyring_built()
{
#ifdef VANDREL_KEYCHAIN
    return true;
#else
    return false;
#endif
}

std::optional<QString> read(const QString &profile)
{
#ifdef VANDREL_KEYCHAIN
    QKeychain::ReadPasswordJob job(service);
    job.setKey(profile);
    run(job);
    if (job.error() == QKeychain::NoError)
        return job.textData();
#else
    (void)profile;
#endif
    return std::nullopt;
}

bool write(const QString &profile, const QString &password)
{
#ifdef VANDREL_KEYCHAIN
    QKeychain::WritePasswordJob job(service);
    job.setKey(profile);
    job.setTextData(password);
    run(job);
    return job.error() == QKeychain::NoError;
#else
    (void)profile;
    (void)password;
    return false;
#endif
}

} // namespace mqtt_password
