-- The two tables that mode 1 reads to write IISFILTER.CFG, for a SQL Server
-- database (the one [MainHost] of the FilterSettingsPath file names):
--
--   sqlcmd -S sqlhost -d vimsek -i filter_schema.sql
--
-- Each run reads
--   select filterKeyName,filterKeyLevel=max(filterKeyLevel) from filterKeyList
--   where filterKeyStatus=1 group by filterKeyName
--   select * from filterDomainList where filterDomainStatus=1
--   order by filterDomainID asc
-- and puts into the template (IISFILTER.CFG.template in the folder mode 1
-- runs in): each keyword as name[level], encoded, joined by "@", in place of
-- ${FILTERKEYLIST}; "@" and each domain in place of ${FILTERDOMAINLIST}; and
-- the [FilterKeyHost] section of the same settings file (server, database
-- name and encoded login of the filter's own database) in place of
-- ${FILTERDBIP}, ${FILTERDBNAME}, ${FILTERDBUSER} and ${FILTERDBPWD}.
-- The keyword statement is SQL Server's dialect: mode 1 needs SQL Server.
-- Other columns may be added; the tool reads these by name.
CREATE TABLE filterKeyList (
  filterKeyID INT PRIMARY KEY,
  -- the keyword
  filterKeyName NVARCHAR(50),
  -- its level; a keyword given more than once takes its highest
  filterKeyLevel INT,
  -- 1: in force; any other value leaves the row out
  filterKeyStatus INT NOT NULL DEFAULT 1
);
CREATE TABLE filterDomainList (
  filterDomainID INT PRIMARY KEY,
  -- the domain
  filterDomainName NVARCHAR(255),
  -- 1: in force; any other value leaves the row out
  filterDomainStatus INT NOT NULL DEFAULT 1
);

-- For example:
-- INSERT INTO filterKeyList (filterKeyID, filterKeyName, filterKeyLevel)
--   VALUES (1, 'example', 2);
-- INSERT INTO filterDomainList (filterDomainID, filterDomainName)
--   VALUES (1, 'blocked.example');
