/*
 * Reads and writes one key through QtKeychain, turning its asynchronous jobs into calls that
 * block. read() and write() take the same path: set up a job, let runJob() wait for it, copy out
 * the result, delete the job. Other events of the calling thread are still handled during the
 * wait, so its slots can run in the middle of a call.
 */
#include "stores/credential_store.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <stdexcept>

namespace ostrelle {
namespace {

// Runs `job` to its end in a local event loop. False when it did not end in time; the job
// then deletes itself whenever it ends.
bool runJob(QKeychain::Job* job, std::chrono::milliseconds timeout) {
  if (!QCoreApplication::instance())
    throw std::logic_error("the credential store needs a QCoreApplication");
  QEventLoop loop;
  bool done = false;
  // With `loop` as the context object the connection ends when this function returns, so a job
  // that finishes late cannot touch `done` and `loop`, which are gone by then.
  QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
    done = true;
    loop.quit();
  });
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  job->start();
  // A job may finish inside start(); quit() has no effect on a loop not yet running, so exec()
  // would then wait out the whole timeout.
  if (!done) loop.exec();
  if (!done) job->setAutoDelete(true);
  return done;
}

std::string seconds(std::chrono::milliseconds timeout) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
}

}  // namespace

KeychainCredentialStore::KeychainCredentialStore(std::string service, std::string account,
                                                 std::chrono::milliseconds timeout)
    : service_(std::move(service)), account_(std::move(account)), timeout_(timeout) {}

std::optional<std::string> KeychainCredentialStore::read() {
  auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(service_));
  // The job must outlive its finished signal, as the error and the key are read from it
  // afterwards.
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  job->setKey(QString::fromStdString(account_));
  // After a timeout the job belongs to itself, so it is neither read nor deleted here.
  if (!runJob(job, timeout_))
    throw CredentialStoreError("the credential store did not answer within " + seconds(timeout_) +
                               " s");
  const QKeychain::Error error = job->error();
  const std::string reason = job->errorString().toStdString();
  std::optional<std::string> key;
  if (error == QKeychain::NoError) key = job->textData().toStdString();
  delete job;
  // A missing entry is an answer, not a failure: `key` is still std::nullopt then.
  if (error == QKeychain::EntryNotFound || error == QKeychain::NoError) return key;
  throw CredentialStoreError("cannot read the credential store: " + reason);
}

void KeychainCredentialStore::write(const std::string& key) {
  auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(service_));
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  job->setKey(QString::fromStdString(account_));
  job->setTextData(QString::fromStdString(key));
  // The timeout does not cancel the job, so the key may still be stored after this throws.
  if (!runJob(job, timeout_))
    throw CredentialStoreError("the credential store did not answer within " + seconds(timeout_) +
                               " s");
  const QKeychain::Error error = job->error();
  const std::string reason = job->errorString().toStdString();
  delete job;
  if (error != QKeychain::NoError)
    throw CredentialStoreError("cannot store the API key in the credential store: " + reason);
}

}  // namespace ostrelle
