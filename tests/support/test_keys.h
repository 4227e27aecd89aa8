// Key pairs of the signed-site tests, made with openssl (genpkey P-256, PKCS#8
// and SubjectPublicKeyInfo PEM). Test keys only: nothing real trusts them.
#pragma once

// The key the test sites are signed with.
constexpr char kTestSitePrivateKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgaB9L+J0mtoJbnQPs\n"
    "ZpA+ZmfniqmpttvC2aAI/xtjQ3ShRANCAAT/i6L0ZJ4VrYuOxJS+EuEef5ThqLb8\n"
    "jdzAnb6j+bTRkL/Sfw9OOUl8IT3USCT+ExHn5AkVc7wk2rRAQ1vShqVh\n"
    "-----END PRIVATE KEY-----\n";
constexpr char kTestSitePublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE/4ui9GSeFa2LjsSUvhLhHn+U4ai2\n"
    "/I3cwJ2+o/m00ZC/0n8PTjlJfCE91Egk/hMR5+QJFXO8JNq0QENb0oalYQ==\n"
    "-----END PUBLIC KEY-----\n";
// A key pair that signs nothing the tests trust.
constexpr char kOtherPrivateKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgjKKIFzPZ7gg5mrxE\n"
    "pW+BtfjAqVoQw2NznT8xKGTmIpqhRANCAAQ/cXTyAAPG/bzB1R/+9u6wF7rSQg/I\n"
    "3Sq9aTpNv8L2CPL2g/eMwk9oYxboxUsY8c8kEQQ2ZkPvcfuuYXNDJMVn\n"
    "-----END PRIVATE KEY-----\n";
constexpr char kOtherPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEP3F08gADxv28wdUf/vbusBe60kIP\n"
    "yN0qvWk6Tb/C9gjy9oP3jMJPaGMW6MVLGPHPJBEENmZD73H7rmFzQyTFZw==\n"
    "-----END PUBLIC KEY-----\n";
