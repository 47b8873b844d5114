-- Sample keywords and domains for mode 1, served over TDS by endpoint.py.
CREATE TABLE filterKeyList (
  filterKeyID INT PRIMARY KEY,
  filterKeyName NVARCHAR(50),
  filterKeyLevel INT,
  filterKeyStatus INT
);
CREATE TABLE filterDomainList (
  filterDomainID INT PRIMARY KEY,
  filterDomainName NVARCHAR(255),
  filterDomainStatus INT
);
INSERT INTO filterKeyList VALUES
  (1, 'alpha', 2, 1),
  (2, 'alpha', 1, 1),
  (3, 'beta', 5, 1),
  (4, '中文', 3, 1),
  (5, 'retired', 9, 0);
INSERT INTO filterDomainList VALUES
  (1, 'blocked.example', 1),
  (2, 'spam.example', 1),
  (3, 'allowed-again.example', 0);
